// Adding the tray icon again after the taskbar refused it: at sign-in
// ("Start with Windows") the taskbar may not be ready yet, and the message
// that it has started may never come, so the program would run without an
// icon. Tried again every 2 s for a minute, with what happened in the log.
#pragma once

#include <chrono>

namespace glintora {

class TrayAddRetry {
  public:
    struct Policy {
        std::chrono::milliseconds interval{2000};
        int max_attempts = 30;  // the first one included: a minute in all
    };

    enum class Next {
        stop,       // added, or given up
        try_again,  // after interval()
    };

    TrayAddRetry() = default;
    explicit TrayAddRetry(Policy policy) : policy_(policy) {}

    // After an attempt to add the icon; a success after failures, the
    // first failure and giving up are logged. A new failure after a
    // success starts counting afresh.
    Next after_attempt(bool added);

    std::chrono::milliseconds interval() const { return policy_.interval; }

  private:
    Policy policy_;
    int failures_ = 0;
};

}  // namespace glintora
