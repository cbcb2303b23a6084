#include "win/shell/single_instance.h"

#include <string>
#include <utility>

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

bool send_to_running_instance(std::wstring_view text) {
    HWND window = FindWindowW(kTrayWindowClass, nullptr);
    if (window == nullptr) {
        return false;
    }
    COPYDATASTRUCT data{};
    data.dwData = kHandOverTag;
    data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.data());  // read only by the receiver
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    return true;
}

}  // namespace glintora::win
