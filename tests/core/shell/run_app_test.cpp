/*
 * Runs the program's start-up and shut-down against fake platform parts, from the command line to
 * the exit status. The fakes append what they are asked to do to one event list, so the tests can
 * check both which steps ran and their order. Since run_app() blocks in the message loop until it
 * ends, a test does its user actions in the during_loop callback, which receives the live Shell.
 * The remaining tests cover the paths that stop early: refused options, a second start that hands
 * over to the running instance, and failures before the loop. The log is a real file in a
 * temporary folder, and has to be closed before it is read back.
 */
#include "shell/run_app.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "page/page_commands.h"
#include "support/fake_shell_parts.h"
#include "support/scoped_env.h"

namespace glintora {
namespace {

using test::Events;
using test::FakeShellApp;

// Turns arguments into the CommandLine that run_app() takes. A refusal is recorded as a failure
// with the parser's message, and the test then goes on with default options. EXPECT is used
// because ASSERT can only return from a function without a result.
CommandLine accepted(const std::vector<std::string>& args) {
    auto line = parse_command_line(args);
    EXPECT_TRUE(line) << line.message();
    return line ? *line : CommandLine{};
}

// Gives each test a fresh fake program and an open log in that program's own temporary folder.
class RunApp : public ::testing::Test {
  protected:
    // Only the folder for the settings file is made here, not the file: a test counts as a first
    // run until it calls write_settings().
    RunApp() {
        std::filesystem::create_directories(app_.page.services.settings_file.parent_path());
        open_log_in(app_.page.dir.path());
    }
    // This body runs before app_ is destroyed, so the log file is closed while its folder still
    // exists. Windows would not let an open file be removed.
    ~RunApp() override { close_log(); }

    // Stores default settings, apart from the output folder, which stays the fake's so that clips
    // land in the test's folder. A failed ASSERT here leaves only this helper, not the test that
    // called it.
    void write_settings() {
        Config config;
        config.output_dir = app_.page.state.config.output_dir;
        ASSERT_TRUE(save_config(config, app_.page.services.settings_file));
    }
    // Closes the log first so that buffered lines reach the disk, reads it, then opens it again so
    // that the rest of the test can still log.
    std::string log() {
        close_log();
        std::string text = test::read_file(log_path_in(app_.page.dir.path()));
        open_log_in(app_.page.dir.path());
        return text;
    }

    FakeShellApp app_;
};

TEST_F(RunApp, StartsInOrderRunsTheLoopAndShutsDownInOrder) {
    write_settings();
    // Called while the fake loop runs, between the "loop" and "loop end" events.
    app_.platform.during_loop = [&](Shell& shell) {
        // The user opens the window, then picks "Exit" from the tray menu.
        shell.tray_activated();
        shell.tray_menu_requested([](const std::vector<MenuItem>&) { return MenuCommand::exit; });
    };
    const auto status = run_app(accepted({}), app_.parts);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The whole list is compared, so a missing, extra or moved step fails. The first "window show"
    // comes from start-up without --background, the second from tray_activated(), and "quit" from
    // the menu's exit. On the way out the window goes first, then the recorder stops and pending
    // saves are waited for while the tray icon is still there; media stops last.
    EXPECT_EQ(app_.events,
              (Events{"prepare",        "claim",        "media start",       "hub",
                      "watch settings", "tray add",     "hotkey unregister", "hotkey register",
                      "recorder start", "tray tooltip", "window show",       "loop",
                      "window show",    "quit",         "loop end",          "window destroy",
                      "recorder stop",  "saves waited", "tray remove",       "media stop"}));
    // The settings written above keep the defaults, which is where 90 seconds and Alt+F10 come
    // from.
    EXPECT_EQ(app_.tray.tooltip, "Glintora - 90s replay\nAlt+F10 to save");
    EXPECT_EQ(app_.page.clips_folder.get(), app_.page.clips());
}

// The window stays closed only when --background is given and a settings file exists. Adding
// --save-replay does not change that answer.
TEST_F(RunApp, TheWindowOpensUnlessBackgroundWithSettingsPresent) {
    const struct {
        std::vector<std::string> args;
        bool settings_exist;
        bool window;
    } cases[] = {
        {{}, false, true},
        {{}, true, true},
        {{"--background"}, false, true},  // first run: the window opens anyway
        {{"--background"}, true, false},
        {{"--save-replay", "--background"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.settings_exist ? " settings" : ""));
        // The cases share one fixture, so a file left by the case before must go first. Removing a
        // file that is not there is no error.
        std::filesystem::remove(app_.page.services.settings_file);
        if (c.settings_exist) {
            write_settings();
        }
        EXPECT_EQ(opens_window_at_start(accepted(c.args), app_.page.services.settings_file),
                  c.window);
    }
}

// With settings present and --background the window never opens, so the exit has no window to
// destroy and the event must be absent.
TEST_F(RunApp, BackgroundStartShowsNoWindowAndAnExitingOpenWindowIsDestroyedFirst) {
    write_settings();
    app_.platform.during_loop = [&](Shell& shell) { shell.menu_command(MenuCommand::exit); };
    ASSERT_TRUE(run_app(accepted({"--background"}), app_.parts));
    EXPECT_TRUE(app_.window.shows.empty());
    EXPECT_EQ(app_.events_starting({"window destroy"}), Events{});
}

// Covers a start that finds another instance: what it hands over, whether it waits for an answer,
// and how the answer becomes an exit status and a message.
TEST_F(RunApp, ASecondStartHandsOverAndStartsNothing) {
    // The outcome is what the running instance replied, empty when nothing came. "saved ..." gives
    // status 0, and "failed ..." gives 1 with the reason reported. A reason that already begins
    // with "Could not save" is passed on unchanged, while "Nothing recorded yet" gets "Could not
    // save clip: " put before it.
    const struct {
        std::vector<std::string> args;
        bool taken;
        std::optional<std::string> outcome;
        int status;
        const char* text;
        std::vector<std::string> reported;
    } cases[] = {
        {{}, true, {}, 0, "show", {}},
        {{}, false, {}, 0, "show", {}},  // nobody answered: a quiet exit
        {{"--background"}, true, {}, 0, "show", {}},
        {{"--save-replay"}, true, "saved /clips/a.mp4", 0, "save", {}},
        {{"--save-replay"}, false, {}, 1, "save", {std::string(kNoInstanceText)}},
        // The running instance's save failed: the shortcut hears it.
        {{"--save-replay"},
         true,
         "failed Could not save the clip: the disk holding /clips is full.",
         1,
         "save",
         {"Could not save the clip: the disk holding /clips is full."}},
        {{"--save-replay"},
         true,
         "failed Nothing recorded yet",
         1,
         "save",
         {"Could not save clip: Nothing recorded yet"}},
        // No word within the wait (or garbled): not reported as saved.
        {{"--save-replay"},
         true,
         {},
         1,
         "save",
         {"Glintora did not say within 15 s whether the clip was saved."}},
        {{"--save-replay"},
         true,
         "ok",
         1,
         "save",
         {"Glintora did not say within 15 s whether the clip was saved."}},
        // The last N seconds: handed over as "save N", waiting as a save does.
        {{"--save-replay=30"}, true, "saved /clips/a.mp4", 0, "save 30", {}},
        {{"--save-replay=30"},
         true,
         "failed Nothing recorded yet",
         1,
         "save 30",
         {"Could not save clip: Nothing recorded yet"}},
        {{"--save-replay=15"}, false, {}, 1, "save 15", {std::string(kNoInstanceText)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.taken ? " taken " : " not taken ") +
                     c.outcome.value_or("-"));
        // A separate fake per case keeps the recorded events and reports of one case out of the
        // next.
        FakeShellApp second;
        second.platform.claim = InstanceClaim::another_running;
        second.platform.hand_over_taken = c.taken;
        second.platform.hand_over_outcome = c.outcome;
        const auto status = run_app(accepted(c.args), second.parts);
        // Even an exit with status 1 is a value here. An error result is kept for failures such as
        // an instance check that could not be made.
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(second.platform.handed_over, std::vector<std::string>{c.text});
        // One hand-over, so one entry. It is true for "save" and "save 30", which need the outcome
        // for their exit status, and false for "show", which does not. The flag is the same when
        // nobody took the message.
        EXPECT_EQ(second.platform.waited_for_outcome,
                  std::vector<bool>{std::string_view(c.text).starts_with("save")});
        // The list ends at the claim: no media, tray or recorder starts, and there is no "release"
        // because the claim was not obtained.
        EXPECT_EQ(second.events, (Events{"prepare", "claim"}));
        EXPECT_EQ(second.platform.user_reports, c.reported);
    }
}

// One bad argument refuses the whole line, even after a good one, and the message quotes that
// argument in full.
TEST(CommandLineOptions, KnownOptionsAreReadAndAnythingElseIsRefused) {
    const auto line = parse_command_line({"--background", "--save-replay", "--help", "--version"});
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->background && line->save_replay && line->help && line->version);
    EXPECT_TRUE(parse_command_line({"-h"})->help);
    // "unknown" is for a name that is not an option, "invalid" for a known option with a value it
    // cannot take. So "--BACKGROUND" is unknown, while "--background=" is invalid because that
    // option takes no value, not even an empty one.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--background", "--BACKGROUND"}, "unknown option '--BACKGROUND'"},  // case-sensitive
        {{"--save-replay", "clip"}, "unknown option 'clip'"},
        {{"--background=yes"}, "invalid option '--background=yes'"},
        {{"--background="}, "invalid option '--background='"},
        // A length is whole seconds, 1 to 86400.
        {{"--save-replay=0"}, "invalid option '--save-replay=0'"},
        {{"--save-replay=-5"}, "invalid option '--save-replay=-5'"},
        {{"--save-replay=30s"}, "invalid option '--save-replay=30s'"},
        {{"--save-replay="}, "invalid option '--save-replay='"},
        {{""}, "unknown option ''"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = parse_command_line(c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message(), c.error);
    }
}

TEST_F(RunApp, ARefusedCommandLineStartsNothingAndExitsTwo) {
    // app_main() takes the raw arguments and parses them itself. The empty event list shows that
    // it stops before "prepare", and so before it looks for another instance.
    EXPECT_EQ(app_main({"--bogus"}, app_.parts), kUsageStatus);
    EXPECT_EQ(app_.events, Events{});
    EXPECT_EQ(app_.platform.user_reports, std::vector<std::string>{"unknown option '--bogus'"});
    EXPECT_EQ(app_.platform.handed_over, std::vector<std::string>{});
}

// The second process writes into the running instance's log: its line must
// not read like a restart.
TEST_F(RunApp, AHandOverIsLoggedAsAHandOverNotAsAStart) {
    for (const char* option : {"", "--save-replay"}) {
        SCOPED_TRACE(option);
        // This fake has its own folder, but its run writes to the log the fixture opened, as a
        // second process shares the running instance's log.
        FakeShellApp second;
        second.platform.claim = InstanceClaim::another_running;
        std::vector<std::string> args;
        // The empty string stands for a plain start. It must not be passed on as an argument,
        // since the parser refuses it as unknown option ''.
        if (*option != '\0') {
            args.emplace_back(option);
        }
        ASSERT_TRUE(run_app(accepted(args), second.parts));
        const std::string text = log();
        EXPECT_EQ(text.find("starting"), std::string::npos) << text;
        // The leading "] " ties the text to the end of the line's prefix, and the newline to its
        // end, so the full message is compared.
        const std::string expected = std::string("] Glintora 0.4.3 started again: handing \"") +
                                     (*option != '\0' ? "save" : "show") +
                                     "\" to the running instance\n";
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
    // The counterpart: app_ gets the claim, so the same option is logged as a start, although this
    // run then ends because there is no instance to save.
    ASSERT_TRUE(run_app(accepted({"--save-replay"}), app_.parts));
    EXPECT_NE(log().find("] Glintora 0.4.3 starting\n"), std::string::npos);
}

// The claim succeeds here, which means no other instance runs and there is no replay to save. The
// claim is released again, and the program exits with 1 and one message instead of staying on as a
// new instance.
TEST_F(RunApp, SaveReplayWithoutARunningInstanceStartsNothingAndFails) {
    const auto status = run_app(accepted({"--save-replay"}), app_.parts);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(app_.events, (Events{"prepare", "claim", "release"}));
    EXPECT_EQ(app_.platform.user_reports.size(), 1u);
}

TEST_F(RunApp, StartUpErrorsAreLoggedAndShownAndTheProcessExitsNonZero) {
    test::TempDir appdata;
    // app_main() chooses the log folder itself, below APPDATA. Pointing the variable at a
    // temporary folder keeps the test away from the user's real log.
    test::ScopedEnv env("APPDATA", appdata.path().string());
    // Media is started after the instance claim and before the hub, so a failure here must leave
    // the hub, tray and recorder untouched.
    app_.platform.media_failure = "Class not registered (0x80040154)";
    EXPECT_EQ(app_main({}, app_.parts), 1);
    EXPECT_EQ(app_.platform.error_boxes,
              std::vector<std::string>{"Glintora failed to start:\nClass not registered "
                                       "(0x80040154)"});
    EXPECT_EQ(app_.events_starting({"tray", "recorder", "hub"}), Events{});
    // Puts the last lines on disk before the read, and lets the temporary folder be removed when
    // the test returns.
    close_log();
    const std::string log = test::read_file(log_path_in(appdata.path() / "Glintora"));
    const auto starting = log.find("] Glintora 0.4.3 starting\n");
    const auto fatal = log.find("] fatal: Class not registered (0x80040154)\n");
    EXPECT_NE(starting, std::string::npos) << log;
    EXPECT_NE(fatal, std::string::npos) << log;
    // The start line has to come first, so that the log shows which run the fatal line belongs to.
    EXPECT_LT(starting, fatal);
}

TEST_F(RunApp, AnInstanceCheckThatFailsIsFatal) {
    app_.platform.claim = Error{"Access is denied. (0x00000005)"};
    // run_app() passes the platform's message up unchanged as an error, and gives no exit status.
    // Showing it to the user is left to app_main().
    const auto status = run_app(accepted({}), app_.parts);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.message(), "Access is denied. (0x00000005)");
}

// A keyboard shortcut's --save-replay must not hang on a dialog.
TEST_F(RunApp, SaveReplayWithARefusedInstanceFolderSaysSoOnStandardErrorAndFails) {
    test::TempDir appdata;
    test::ScopedEnv env("APPDATA", appdata.path().string());
    app_.platform.claim = Error{"Cannot use /tmp/glintora-1000: it is not a private folder"};
    // The same kind of failure without --save-replay goes to an error box. With it, the text goes
    // to user_reports and the box list stays empty.
    EXPECT_EQ(app_main({"--save-replay"}, app_.parts), 1);
    EXPECT_EQ(app_.platform.error_boxes, std::vector<std::string>{});
    EXPECT_EQ(
        app_.platform.user_reports,
        std::vector<std::string>{"Cannot use /tmp/glintora-1000: it is not a private folder"});
    // app_main() opened this log inside appdata, a local that is destroyed before the fixture's
    // destructor closes the log.
    close_log();
}

TEST_F(RunApp, ARecorderThatFailsToStartLeavesTheRestRunning) {
    write_settings();
    app_.recorder.starts = false;
    std::vector<MenuItem> menu;
    app_.platform.during_loop = [&](Shell& shell) {
        // Copied out of the callback because the Shell is reachable only while run_app() is
        // running.
        menu = shell.current_menu();
        // With no recorder running the hotkey must not ask for a save, hence the count of 0 below.
        shell.hotkey_pressed();
        shell.menu_command(MenuCommand::exit);
    };
    ASSERT_TRUE(run_app(accepted({"--background"}), app_.parts));
    EXPECT_EQ(menu.size(), 8u);  // no status line
    EXPECT_EQ(app_.recorder.saves, 0);
    // The icon is still added, given its tooltip and removed at the end, just as in a run that
    // records.
    EXPECT_EQ(app_.events_starting({"tray"}), (Events{"tray add", "tray tooltip", "tray remove"}));
}

// No window is open in a background start, so a tray notice is how the user learns that the hotkey
// does not work. The log gets a line as well.
TEST_F(RunApp, ATakenHotkeyAtStartUpIsReportedInTheBackground) {
    write_settings();
    app_.global_hotkey.taken = true;
    app_.platform.during_loop = [&](Shell& shell) { shell.menu_command(MenuCommand::exit); };
    ASSERT_TRUE(run_app(accepted({"--background"}), app_.parts));
    ASSERT_EQ(app_.tray.notices.size(), 1u);
    EXPECT_EQ(app_.tray.notices[0].title, "Hotkey unavailable");
    EXPECT_NE(log().find("hotkey Alt+F10 is taken"), std::string::npos);
}

// A replay left on disk by a run that did not stop is offered at start-up;
// a click on the notice opens the window, where the Clips page saves it.
TEST_F(RunApp, AReplayFromBeforeACrashIsOfferedAtStartUp) {
    write_settings();
    // In seconds: 1800 / 60 gives the "30 min" in the notice text.
    app_.recorder.previous_replay = 1'800;
    app_.platform.during_loop = [&](Shell& shell) {
        shell.notification_clicked();
        shell.menu_command(MenuCommand::exit);
    };
    ASSERT_TRUE(run_app(accepted({"--background"}), app_.parts));
    ASSERT_EQ(app_.tray.notices.size(), 1u);
    EXPECT_EQ(app_.tray.notices[0].title, "Save the replay from before the crash");
    EXPECT_EQ(app_.tray.notices[0].text,
              "30 min of replay were kept from the run that ended unexpectedly. Open the Clips "
              "page to save it.");
    EXPECT_FALSE(app_.tray.notices[0].is_error());
    // A background start opens no window by itself, so this event can only come from the click. No
    // clip was saved in this run, so there is no file for the click to show instead.
    EXPECT_NE(std::find(app_.events.begin(), app_.events.end(), "window show"), app_.events.end());
}

// A long replay's index is rebuilt after start-up: the offer comes when the
// program queues word of it, once however often a new recorder finds it
// again, and the page is sent its state with the length.
TEST_F(RunApp, AReplayFromBeforeACrashRebuiltAfterStartUpIsOfferedOnce) {
    write_settings();
    app_.platform.during_loop = [&](Shell& shell) {
        // Nothing had been found when the program started, so no offer may have been made yet.
        EXPECT_TRUE(app_.tray.notices.empty());
        app_.recorder.previous_replay = 1'800;
        // Sent twice to play a second recorder finding the same replay. The notice must appear
        // once, but the page gets its state both times.
        shell.page_request(std::string(kPreviousReplayFoundRequest));
        shell.page_request(std::string(kPreviousReplayFoundRequest));
        shell.menu_command(MenuCommand::exit);
    };
    ASSERT_TRUE(run_app(accepted({"--background"}), app_.parts));
    ASSERT_EQ(app_.tray.notices.size(), 1u);
    EXPECT_EQ(app_.tray.notices[0].title, "Save the replay from before the crash");
    // Counts only messages of type "state", since the page may receive others. Two requests give
    // two states, and each must carry the 1800 seconds.
    std::size_t states = 0;
    for (const std::string& message : app_.page.page.messages()) {
        const auto json = nlohmann::json::parse(message);
        if (json.value("type", "") == "state") {
            EXPECT_EQ(json["data"].value("previousReplaySeconds", 0u), 1'800u);
            ++states;
        }
    }
    EXPECT_EQ(states, 2u);
}

// No settings file is written, so this is a first run. The old entry must be gone afterwards, and
// start-up with the system switched on exactly once through the current mechanism.
TEST_F(RunApp, TheLegacyStartupEntryIsMigratedBeforeTheSettingsAreRead) {
    app_.legacy.present = true;
    app_.platform.during_loop = [&](Shell& shell) { shell.menu_command(MenuCommand::exit); };
    ASSERT_TRUE(run_app(accepted({}), app_.parts));
    EXPECT_FALSE(app_.legacy.present);
    EXPECT_EQ(app_.page.startup.sets, std::vector<bool>{true});
}

}  // namespace
}  // namespace glintora
