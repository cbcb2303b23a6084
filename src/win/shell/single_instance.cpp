#include "win/shell/single_instance.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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

namespace {

constexpr const wchar_t* kReplyWindowClass = L"GlintoraHandOverReply";
constexpr UINT kReplyTimeoutMs = 5000;

// What the reply window heard.
struct ReplyState {
    std::optional<std::string> outcome;
};

LRESULT CALLBACK reply_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        auto* state = reinterpret_cast<ReplyState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state != nullptr && data != nullptr && data->dwData == kHandOverReplyTag &&
            !state->outcome) {
            state->outcome = data->lpData != nullptr
                                 ? decode_utf16_hand_over(data->lpData, data->cbData)
                                 : std::string();
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window that takes the running instance's report.
class ReplyWindow {
  public:
    explicit ReplyWindow(ReplyState& state) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = reply_window_proc;
        type.hInstance = instance;
        type.lpszClassName = kReplyWindowClass;
        if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return;
        }
        window_ = CreateWindowExW(0, kReplyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
        if (window_ != nullptr) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
        }
    }
    ~ReplyWindow() {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    ReplyWindow(const ReplyWindow&) = delete;
    ReplyWindow& operator=(const ReplyWindow&) = delete;
    HWND get() const { return window_; }

  private:
    HWND window_ = nullptr;
};

// Handles this thread's messages (the report arrives as a sent message)
// until `state` has an outcome, `target` is gone or the time is up.
void wait_for_reply(const ReplyState& state, HWND target, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!state.outcome && IsWindow(target)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        // At most a second at a time, so a running instance that went away is noticed.
        const DWORD slice = static_cast<DWORD>(std::min<std::int64_t>(left.count(), 1000));
        MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace

HandOverAnswer send_to_running_instance(std::wstring_view text, bool wait_for_outcome,
                                        UINT timeout_ms, std::chrono::milliseconds outcome_wait) {
    HWND window = FindWindowW(kTrayWindowClass, nullptr);
    if (window == nullptr) {
        return {};
    }
    ReplyState state;
    std::optional<ReplyWindow> reply_window;
    if (wait_for_outcome) {
        reply_window.emplace(state);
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
    const HWND reply_to = reply_window ? reply_window->get() : nullptr;
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(reply_to),
                            reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                            timeout_ms, &answer) == 0) {
        log_line("the running Glintora did not take the hand-over \"" + narrow(text) +
                 "\" within " + std::to_string(timeout_ms) + " ms: " + last_error().message);
        return {};
    }
    if (reply_to != nullptr) {
        wait_for_reply(state, window, outcome_wait);
    }
    return {true, state.outcome};
}

void send_hand_over_reply(HWND to, HWND from, std::string_view outcome) {
    if (to == nullptr || !IsWindow(to)) {
        return;
    }
    std::u16string units = encode_utf16_hand_over(outcome);
    COPYDATASTRUCT data{};
    data.dwData = kHandOverReplyTag;
    data.cbData = static_cast<DWORD>(units.size() * sizeof(char16_t));
    data.lpData = units.data();
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                        reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                        kReplyTimeoutMs, &ignored);
}

}  // namespace glintora::win
