/*
 * Checks which action WebViewRecovery picks for a failure, and how repeated page failures turn
 * from a reload into an offer to reopen. The time is an argument of on_failure, so the tests move
 * it forward by adding to a start value and do not wait.
 */
#include "window/web_view_recovery.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

using namespace std::chrono_literals;
using Action = WebViewRecoveryAction;
using Failure = WebViewProcessFailure;

TEST(WebViewRecovery, EachKindOfFailureGetsItsAction) {
    const struct {
        Failure failure;
        Action action;
    } cases[] = {
        {Failure::browser_exited, Action::offer_reopen},  // the web view is dead
        {Failure::page_exited, Action::reload},
        {Failure::page_unresponsive, Action::reload},
        {Failure::frame_exited, Action::none},
        {Failure::helper_exited, Action::none},  // the web view restarts it itself
    };
    // A new object for each case, so that no earlier failure is counted in.
    for (const auto& c : cases) {
        WebViewRecovery recovery;
        EXPECT_EQ(recovery.on_failure(c.failure, WebViewRecovery::Clock::time_point{}), c.action)
            << static_cast<int>(c.failure);
    }
}

TEST(WebViewRecovery, APageThatKeepsFailingIsNotReloadedInALoop) {
    WebViewRecovery recovery;
    const WebViewRecovery::Clock::time_point start{};
    // Exits and hangs share one count: three failures within 20 s are each reloaded, and the
    // fourth, at 30 s, gets the offer.
    EXPECT_EQ(recovery.on_failure(Failure::page_exited, start), Action::reload);
    EXPECT_EQ(recovery.on_failure(Failure::page_unresponsive, start + 10s), Action::reload);
    EXPECT_EQ(recovery.on_failure(Failure::page_exited, start + 20s), Action::reload);
    EXPECT_EQ(recovery.on_failure(Failure::page_exited, start + 30s), Action::offer_reopen);
    // Counting starts again after the offer.
    EXPECT_EQ(recovery.on_failure(Failure::page_exited, start + 31s), Action::reload);
}

TEST(WebViewRecovery, FailuresAMinuteApartAreReloadedEachTime) {
    WebViewRecovery recovery;
    const WebViewRecovery::Clock::time_point start{};
    // At 30 s apart the fourth failure comes 90 s after the first, not 30 s as above, so old
    // failures must drop out of the count for all ten to be reloaded.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(recovery.on_failure(Failure::page_exited, start + i * 30s), Action::reload) << i;
    }
}

}  // namespace
}  // namespace glintora
