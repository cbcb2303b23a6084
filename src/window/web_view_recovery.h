// What the window does when one of its web view's processes fails: the
// page's process is reloaded, unless it keeps failing; when the browser
// process itself is gone the web view is dead and the window can only be
// built again, which the user is offered.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>

namespace glintora {

enum class WebViewProcessFailure {
    browser_exited,     // the web view is unusable
    page_exited,        // the page's renderer ended
    page_unresponsive,  // the page's renderer hangs
    frame_exited,       // a subframe's renderer ended; the page goes on
    helper_exited,      // GPU, utility or sandbox helper: restarted by the web view itself
};

enum class WebViewRecoveryAction {
    none,
    reload,        // load the page again in the same web view
    offer_reopen,  // say so and offer to build the window again
};

// The question asked for offer_reopen; "Yes" opens a new window.
inline constexpr std::string_view kWebViewStoppedText =
    "Glintora's window stopped working (its web view ended unexpectedly). Open it again?";

class WebViewRecovery {
  public:
    using Clock = std::chrono::steady_clock;

    // A page that fails this many times within kReloadWindow is not
    // reloaded again: reloading would only loop.
    static constexpr int kMaxReloads = 3;
    static constexpr std::chrono::seconds kReloadWindow{60};

    WebViewRecoveryAction on_failure(WebViewProcessFailure failure, Clock::time_point now);

  private:
    std::deque<Clock::time_point> reloads_;
};

}  // namespace glintora
