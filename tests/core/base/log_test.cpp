/*
 * Checks the log from the format of a single line up to eight threads writing at once. The format
 * tests pass fixed times and compare whole strings; the file tests open the log in a temporary
 * folder, write, close it and read the file back. The open log is shared by the whole process,
 * since log_line takes no handle, so a test that opens it must also close it before the next test
 * runs.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// 1 January 1970 in FILETIME units, which are 100-nanosecond steps since 1601: 11,644,473,600
// seconds times 10,000,000.
constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;

class LogTest : public ::testing::Test {
  protected:
    // Runs even when an ASSERT ends a test early, and before dir_ is destroyed. Some tests have
    // closed the log by then, so close_log must accept a log that is already closed.
    void TearDown() override { close_log(); }
    TempDir dir_;
};

TEST(LogFormat, SecondsSince1970AreTruncatedAndNeverNegative) {
    struct Case {
        std::int64_t filetime;
        std::int64_t seconds;
    };
    // The cases sit on both sides of each boundary: 9,999,999 steps past 1970 are still second 0,
    // 10,000,000 are second 1. One step before 1970 gives 0, and so does a negative time.
    const Case cases[] = {
        {0, 0},
        {kFiletimeAt1970 - 1, 0},
        {kFiletimeAt1970, 0},
        {kFiletimeAt1970 + 9'999'999, 0},
        {kFiletimeAt1970 + 10'000'000, 1},
        {kFiletimeAt1970 + 17'000'000'000'000'000 + 5, 1'700'000'000},
        {-5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_seconds_from_filetime(c.filetime), c.seconds) << c.filetime;
    }
}

TEST(LogFormat, LineIsBracketedSecondsThenTextThenOneLineFeed) {
    EXPECT_EQ(format_log_line(kFiletimeAt1970 + 42 * 10'000'000LL, "hello"), "[42] hello\n");
    EXPECT_EQ(format_log_line(0, ""), "[0] \n");
    // The reader's own clock beside the seconds.
    EXPECT_EQ(format_log_line(kFiletimeAt1970 + 42 * 10'000'000LL, "hello", "2026-05-01 18:30:00"),
              "[42 2026-05-01 18:30:00] hello\n");
    // The text is written exactly as given, UTF-8 and all.
    EXPECT_EQ(format_log_line(0, "audio 'Mikrofon (\xc3\xa4)' [x]"),
              "[0] audio 'Mikrofon (\xc3\xa4)' [x]\n");
}

// Text from outside (a device's description, a file name) can never start
// a line of its own.
TEST(LogLine, ControlCharactersAreWrittenAsEscapes) {
    // The line feed comes out as a backslash and an n, so the forged prefix stays inside the text
    // of the real line.
    EXPECT_EQ(format_log_line(0, "x\n[1700000000] saved /forged"),
              "[0] x\\n[1700000000] saved /forged\n");
    // The tab is the one control character here that passes unchanged. Of the terminal sequence
    // only the escape byte is rewritten; the printable "[2K" stays.
    EXPECT_EQ(format_log_line(0, "a\rb\x1b[2K\x7f\tc"), "[0] a\\rb\\x1b[2K\\x7f\tc\n");
    // C2 85, E2 80 A8 and E2 80 A9 are the UTF-8 forms of the Unicode breaks NEL, LS and PS, which
    // some readers take as line ends. The last character, also multi-byte, must stay as it is.
    EXPECT_EQ(format_log_line(0, "nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9 \xC3\xA4"),
              "[0] nel\\u0085 ls\\u2028 ps\\u2029 \xC3\xA4\n");
}

TEST(SettingsFolder, IsGlintoraUnderAppData) {
    TempDir base;
    ScopedEnv appdata("APPDATA", base.path().string());
    EXPECT_EQ(settings_folder(), base.path() / "Glintora");
}

#ifdef _WIN32
TEST(SettingsFolder, WithoutAppDataIsGlintoraInTheTemporaryFolder) {
    ScopedEnv appdata("APPDATA", std::nullopt);
    EXPECT_EQ(settings_folder(), os::temp_folder() / "Glintora");
}
#endif

TEST_F(LogTest, OpenLogCreatesTheSettingsFolderAndAppends) {
    // Neither "deep" nor "er" exists yet, so open_log has to create the whole chain of folders.
    ScopedEnv appdata("APPDATA", (dir_ / "deep" / "er").string());
    const auto log = log_path_in(dir_ / "deep" / "er" / "Glintora");
    open_log();
    log_line("first");
    log_line("second");
    close_log();
    // The second opening must append: if it truncated the file, only the third line would be found
    // below.
    open_log();
    log_line("third after reopening");

    // Seconds since 1970, then the local date and time.
    const std::regex line(R"(\[(\d+) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
    std::istringstream content(read_file(log));
    std::vector<std::string> texts;
    for (std::string text; std::getline(content, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        texts.push_back(m[2]);
    }
    EXPECT_THAT(texts, ::testing::ElementsAre("first", "second", "third after reopening"));
    // On Windows a stream in text mode would write a carriage return before each line feed.
    EXPECT_EQ(read_file(log).find('\r'), std::string::npos);
}

TEST_F(LogTest, RotatesOnlyAboveTwoMebibytesReplacingAnOlderFile) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // A file of exactly the limit stays where it is; one byte more moves it.
    for (const Case c : {Case{kLogRotationBytes, false}, Case{kLogRotationBytes + 1, true}}) {
        SCOPED_TRACE(c.size);
        TempDir folder;
        const auto log = log_path_in(folder.path());
        const auto old = folder / "glintora.log.old";
        EXPECT_EQ(old_log_path(log), old);
        const std::string big(c.size, 'x');
        write_file(log, big);
        write_file(old, "an older log");

        // Opening alone triggers the rotation. Nothing is logged, so the sizes read below are not
        // changed by new lines.
        open_log_in(folder.path());
        close_log();

        if (c.rotated) {
            EXPECT_EQ(read_file(old), big);
            // Asserted first because file_size throws when the file is missing.
            ASSERT_TRUE(std::filesystem::exists(log));
            EXPECT_EQ(std::filesystem::file_size(log), 0u);
        } else {
            EXPECT_EQ(read_file(old), "an older log");
            EXPECT_EQ(std::filesystem::file_size(log), c.size);
        }
    }
}

TEST_F(LogTest, KeepsAppendingToTheMovedFileWhenAnotherProcessRotates) {
    open_log_in(dir_.path());
    const auto log = log_path_in(dir_.path());
    log_line("before");
    // Plays the other process: the file is renamed while this one still has it open. The open
    // handle follows the file, so "after" lands under the old log's name, and no new log appears
    // because nothing opens the original path again.
    ASSERT_TRUE(os::replace_file(log, old_log_path(log)));
    log_line("after");
    close_log();

    const auto moved = read_file(old_log_path(log));
    EXPECT_NE(moved.find("] before\n"), std::string::npos);
    EXPECT_NE(moved.find("] after\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(LogTest, UncreatableFolderLeavesTheProgramRunningWithoutALog) {
    // A regular file where a parent folder should be: nothing can be created.
    write_file(dir_ / "blocker", "not a folder");
    ScopedEnv appdata("APPDATA", (dir_ / "blocker" / "sub").string());

    open_log();
    log_line("goes nowhere");  // must neither crash nor report

    EXPECT_EQ(read_file(dir_ / "blocker"), "not a folder");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "blocker" / "sub"));
}

TEST_F(LogTest, LinesBeforeOpeningAreDiscarded) {
    log_line("nobody hears this");
    open_log_in(dir_.path());
    close_log();
    // The early line would show up here if it were held back until the log opened.
    EXPECT_EQ(read_file(log_path_in(dir_.path())), "");
}

// Run under ThreadSanitizer too (suite name ends in "Concurrency").
TEST(LogConcurrency, ManyThreadsProduceWholeLinesInTheirOwnOrder) {
    TempDir dir;
    open_log_in(dir.path());
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    // Taken before the first thread starts, with its counterpart after the log is closed, so every
    // stamp must lie between the two, ends included, as all are truncated to whole seconds.
    const auto before = unix_seconds_from_filetime(os::system_time_filetime());
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run.
            threads.emplace_back([t] {
                // Long enough that a torn write would show.
                const std::string padding(200, static_cast<char>('a' + t));
                for (int n = 0; n < kLines; ++n) {
                    log_line("t" + std::to_string(t) + " n" + std::to_string(n) + " " + padding);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    close_log();
    const auto after = unix_seconds_from_filetime(os::system_time_filetime());

    // The back-reference \4{199} demands 199 more copies of the first padding letter, 200 in all,
    // so a line with another thread's letters mixed in, or one cut short, does not match.
    const std::regex line(R"(\[(\d+) [-0-9]+ [:0-9]+\] t(\d) n(\d+) ([a-h])\4{199})");
    std::vector<int> next(kThreads, 0);
    std::istringstream content(read_file(log_path_in(dir.path())));
    int count = 0;
    for (std::string text; std::getline(content, text); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "torn line: " << text.substr(0, 60);
        const auto seconds = std::stoll(m[1]);
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
        const int thread = std::stoi(m[2]);
        EXPECT_EQ(m[4].str()[0], 'a' + thread);
        // Threads may interleave freely, but each one's numbers must run 0, 1, 2 and so on without
        // a gap or a repeat.
        EXPECT_EQ(std::stoi(m[3]), next[thread]++) << "lines of one thread out of order";
    }
    // Catches lines lost at the end of a thread's run, which leave no gap in its numbers.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace glintora
