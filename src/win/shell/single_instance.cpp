#include "win/shell/single_instance.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "shell/hand_over.h"
#include "win/base/hresult.h"

namespace glintora::win {

Error last_error() {
    return hresult_error(HRESULT_FROM_WIN32(GetLastError()));
}

Result<InstanceMutex> InstanceMutex::create() {
    HANDLE handle = CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    const DWORD error = GetLastError();  // read at once: anything else may reset it
    if (handle == nullptr) {
        return hresult_error(HRESULT_FROM_WIN32(error));
    }
    return InstanceMutex(handle, error == ERROR_ALREADY_EXISTS);
}

InstanceMutex::InstanceMutex(InstanceMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), existed_(other.existed_) {}

InstanceMutex::~InstanceMutex() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool send_to_running_instance(std::wstring_view text, UINT timeout_ms) {
    HWND window = FindWindowW(kTrayWindowClass, nullptr);
    if (window == nullptr) {
        return false;
    }
    DWORD process = 0;
    if (GetWindowThreadProcessId(window, &process) != 0 && process != 0) {
        // Fails quietly when this process has no foreground right to pass on.
        AllowSetForegroundWindow(process);
    }
    COPYDATASTRUCT data{};
    data.dwData = kHandOverTag;
    data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.data());  // read only by the receiver
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, timeout_ms, &answer) == 0) {
        log_line("the running Glintora did not take the hand-over \"" + narrow(text) +
                 "\" within " + std::to_string(timeout_ms) + " ms: " + last_error().message);
        return false;
    }
    return true;
}

}  // namespace glintora::win
