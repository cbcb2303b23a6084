// One instance per Windows logon session: a named mutex marks the running
// instance, and a later start hands its text to the running instance's tray
// window with WM_COPYDATA.
#pragma once

#include <windows.h>

#include <chrono>
#include <string_view>

#include "base/result.h"
#include "shell/hand_over.h"

namespace glintora::win {

inline constexpr const wchar_t* kInstanceMutexName = L"Local\\GlintoraReplayRecorder";
inline constexpr const wchar_t* kTrayWindowClass = L"GlintoraTrayWindow";
inline constexpr const wchar_t* kTrayWindowTitle = L"Glintora";

// The session's instance mutex, created owned. Held until the process ends
// when this is the first instance.
class InstanceMutex {
  public:
    // An error (from the thread's last error) when no handle can be made.
    static Result<InstanceMutex> create();

    InstanceMutex(InstanceMutex&& other) noexcept;
    InstanceMutex& operator=(InstanceMutex&&) = delete;
    InstanceMutex(const InstanceMutex&) = delete;
    ~InstanceMutex();

    // Another instance made the mutex first.
    bool another_instance_runs() const { return existed_; }

  private:
    InstanceMutex(HANDLE handle, bool existed) : handle_(handle), existed_(existed) {}

    HANDLE handle_ = nullptr;
    bool existed_ = false;
};

// How long a second start waits for the running instance to take its
// text; a running instance that hangs must not hang the next start too.
inline constexpr UINT kHandOverTimeoutMs = 5000;

// Sends `text` (UTF-16, no terminator) to the running instance's tray
// window and waits until it was handled, at most `timeout_ms`; not taken
// when no window was found or it did not answer in time. First lets that
// process take the foreground, which this start (just launched by the user)
// holds, so the window it opens comes to the front. With
// `wait_for_outcome`, a message-only window of this thread is named as the
// sender (WM_COPYDATA's wParam) and the report the running instance sends
// back to it is awaited, at most `outcome_wait`.
HandOverAnswer send_to_running_instance(std::wstring_view text, bool wait_for_outcome,
                                        UINT timeout_ms = kHandOverTimeoutMs,
                                        std::chrono::milliseconds outcome_wait = kSaveOutcomeWait);

// The running instance's report to the window `to` a second start named,
// from its window `from`; callable from any thread. Gives up on a window
// that does not answer within a few seconds.
void send_hand_over_reply(HWND to, HWND from, std::string_view outcome);

// The thread's last error in the system's words, "{message} (0x8007XXXX)".
Error last_error();

}  // namespace glintora::win
