/*
 * Feeds TrayAddRetry the outcome of one attempt after another and compares the Next it answers,
 * and the text it leaves in the log, with what is expected. No timer runs here: the interval is
 * read but not waited for, so a minute of retries passes at once.
 */
#include "shell/tray_add_retry.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using Next = TrayAddRetry::Next;

class TrayAddRetryTest : public ::testing::Test {
  protected:
    // The log lives in this test's own directory. The destructor body runs before dir_ goes, so
    // the log is closed before its directory is removed.
    TrayAddRetryTest() { open_log_in(dir_.path()); }
    ~TrayAddRetryTest() override { close_log(); }
    std::string log_text() const { return test::read_file(dir_ / "glintora.log"); }

    test::TempDir dir_;
};

TEST_F(TrayAddRetryTest, ByDefaultEveryTwoSecondsForAMinute) {
    TrayAddRetry retry;
    EXPECT_EQ(retry.interval(), std::chrono::milliseconds(2000));
    // Starts at 1 because the failure that ends the loop is an attempt too: 29 failures answer
    // try_again and the 30th answers stop.
    int attempts = 1;
    while (retry.after_attempt(false) == Next::try_again) {
        ++attempts;
    }
    EXPECT_EQ(attempts, 30);
    EXPECT_NE(log_text().find("tray icon could not be added (the taskbar is not ready?); trying "
                              "again every 2000 ms\n"),
              std::string::npos);
    EXPECT_NE(log_text().find("tray icon could not be added in 30 attempts; it is added when the "
                              "taskbar starts\n"),
              std::string::npos);
}

TEST_F(TrayAddRetryTest, ASuccessStopsAndIsLoggedOnlyAfterFailures) {
    TrayAddRetry retry({std::chrono::milliseconds(50), 5});
    EXPECT_EQ(retry.after_attempt(true), Next::stop);
    EXPECT_EQ(log_text().find("tray icon"), std::string::npos);  // the usual start says nothing

    EXPECT_EQ(retry.after_attempt(false), Next::try_again);
    EXPECT_EQ(retry.after_attempt(false), Next::try_again);
    EXPECT_EQ(retry.after_attempt(true), Next::stop);
    EXPECT_NE(log_text().find("tray icon added after 3 attempts\n"), std::string::npos);

    // Refused again later (the taskbar restarted and is slow): a fresh count.
    for (int i = 0; i < 4; ++i) {
        // With a limit of 5, four failures go on and the fifth stops. Had the two failures before
        // the success still counted, the stop would come at the third.
        EXPECT_EQ(retry.after_attempt(false), Next::try_again) << i;
    }
    EXPECT_EQ(retry.after_attempt(false), Next::stop);
}

}  // namespace
}  // namespace glintora
