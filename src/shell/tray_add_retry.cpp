/*
 * Counts the failed attempts in a row to add the tray icon and tells the caller whether to try
 * again. It neither waits nor adds the icon itself.
 */
#include "shell/tray_add_retry.h"

#include <string>

#include "base/log.h"

namespace glintora {

TrayAddRetry::Next TrayAddRetry::after_attempt(bool added) {
    if (added) {
        if (failures_ > 0) {
            log_line("tray icon added after " + std::to_string(failures_ + 1) + " attempts");
        }
        failures_ = 0;
        return Next::stop;
    }
    ++failures_;
    if (failures_ == 1) {
        log_line("tray icon could not be added (the taskbar is not ready?); trying again every " +
                 std::to_string(policy_.interval.count()) + " ms");
    }
    // With the default policy, failures 1 to 29 ask for another try and the 30th gives up. The
    // count then returns to zero, so a later round gets its full number of attempts.
    if (failures_ >= policy_.max_attempts) {
        log_line("tray icon could not be added in " + std::to_string(failures_) +
                 " attempts; it is added when the taskbar starts");
        failures_ = 0;
        return Next::stop;
    }
    return Next::try_again;
}

}  // namespace glintora
