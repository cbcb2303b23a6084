/*
 * Page failures share one queue of reload times, oldest first, which decides between another
 * reload and offering to reopen; the other failures leave it untouched.
 */
#include "window/web_view_recovery.h"

namespace glintora {

WebViewRecoveryAction WebViewRecovery::on_failure(WebViewProcessFailure failure,
                                                  Clock::time_point now) {
    switch (failure) {
        case WebViewProcessFailure::browser_exited:
            return WebViewRecoveryAction::offer_reopen;
        case WebViewProcessFailure::frame_exited:
        case WebViewProcessFailure::helper_exited:
            return WebViewRecoveryAction::none;
        case WebViewProcessFailure::page_exited:
        case WebViewProcessFailure::page_unresponsive:
            break;
    }
    // A reload exactly 60 seconds old no longer counts: after reloads at 0, 10 and 20 s, a failure
    // at 59 s offers reopening, one at 60 s reloads.
    while (!reloads_.empty() && now - reloads_.front() >= kReloadWindow) {
        reloads_.pop_front();
    }
    if (static_cast<int>(reloads_.size()) >= kMaxReloads) {
        // With the queue emptied, the next page failure starts a new count and reloads.
        reloads_.clear();
        return WebViewRecoveryAction::offer_reopen;
    }
    reloads_.push_back(now);
    return WebViewRecoveryAction::reload;
}

}  // namespace glintora
