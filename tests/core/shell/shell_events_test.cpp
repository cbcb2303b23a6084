/*
 * Sends single events to a Shell and checks what reaches the fake tray, window, recorder and page.
 * The Shell keeps its state in a slot, and whoever works with the state, such as an open menu or
 * dialog, holds it out of the slot meanwhile. Many tests play that situation by calling the Shell
 * from inside run_if_available(): events that arrive then are either kept until the state is back
 * or, like the hotkey, dropped. The last fixture leaves the Shell aside and tests hotkey
 * registration directly.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/unicode_text.h"
#include "shell/hand_over.h"
#include "shell/tray_texts.h"
#include "support/fake_shell_parts.h"
#include "support/saved_clip_file.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::FakeShellApp;

// Works on a Shell without run_app(): no loop runs, and the tests call the event methods
// themselves.
class ShellEvents : public ::testing::Test {
  protected:
    // Does by hand the part of start-up these tests need: a state in the slot, an output folder
    // inside the test's own folder, and a recorder that counts as running, without which saves are
    // refused.
    ShellEvents() {
        auto state = std::make_unique<ShellState>();
        state->app.config.output_dir = app_.page.state.config.output_dir;
        app_.recorder.is_running = true;
        shell_.slot().place(std::move(state));
    }
    // Only for use while the state is in the slot. Inside run_if_available() use the reference
    // passed to the callback.
    const ShellState& state() { return *shell_.slot().peek(); }

    // Declared before shell_, which is built from its parts and so must be created after it and
    // destroyed before it.
    FakeShellApp app_;
    Shell shell_{app_.parts};
};

TEST_F(ShellEvents, SaveResultsNotifyRememberTheClipAndTellThePage) {
    const auto clips = app_.page.clips();
    // A failed save plays no sound even with the setting on, sends the page nothing and keeps the
    // earlier clip. The notice text is cut at 255 characters, so the message of 400 leaves 255.
    const struct {
        const char* name;
        SaveResult result;
        bool sound_setting;
        Notice notice;
        int sounds;
        std::optional<std::filesystem::path> last_clip;
        std::size_t page_events;
    } cases[] = {
        {"success with sound",
         clips / "a.mp4",
         true,
         {Notice::Kind::clip_saved, "Clip saved", "a.mp4\nClick to show in folder."},
         1,
         clips / "a.mp4",
         1},
        {"success without sound",
         clips / "b.mp4",
         false,
         {Notice::Kind::clip_saved, "Clip saved", "b.mp4\nClick to show in folder."},
         0,
         clips / "b.mp4",
         1},
        {"failure keeps the last clip",
         Error{"Nothing recorded yet"},
         true,
         {Notice::Kind::save_failed, "Could not save clip", "Nothing recorded yet"},
         0,
         clips / "b.mp4",
         0},
        {"failure with a long message",
         Error{std::string(400, 'x')},
         true,
         {Notice::Kind::save_failed, "Could not save clip", std::string(255, 'x')},
         0,
         clips / "b.mp4",
         0},
    };
    // The order of the cases matters: they share one Shell, and both failures expect the b.mp4
    // that the second success left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_.tray.notices.clear();
        app_.tray.sounds = 0;
        app_.page.page.scripts.clear();
        shell_.slot().run_if_available(
            [&](ShellState& s) { s.app.config.play_sound_on_save = c.sound_setting; });
        shell_.save_finished(std::make_unique<SaveResult>(c.result));
        EXPECT_EQ(app_.tray.notices, std::vector<Notice>{c.notice});
        EXPECT_EQ(app_.tray.sounds, c.sounds);
        EXPECT_EQ(state().last_saved_clip, c.last_clip);
        const auto messages = app_.page.page.messages();
        // Stops the test on a wrong count, so that messages[0] below is not read from an empty
        // list.
        ASSERT_EQ(messages.size(), c.page_events);
        if (c.page_events == 1) {
            EXPECT_EQ(messages[0], R"({"type":"clipSaved"})");
        }
    }
}

// The open menu holds the state, so two events arriving meanwhile show the two treatments: the
// save result is queued, the hotkey press is dropped.
TEST_F(ShellEvents, ASaveFinishingWhileTheMenuIsOpenIsAnnouncedWhenItCloses) {
    std::vector<MenuItem> shown;
    shell_.tray_menu_requested([&](const std::vector<MenuItem>& items) {
        shown = items;
        shell_.save_finished(std::make_unique<SaveResult>(app_.page.clips() / "c.mp4"));
        shell_.hotkey_pressed();  // ignored while the menu is open
        EXPECT_TRUE(app_.tray.notices.empty());
        // Closes the menu without a choice. The queued result is handled after this, before
        // tray_menu_requested() returns.
        return MenuCommand::none;
    });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, "Save last 90s\tAlt+F10");
    // Still 0 after the menu has closed, so the key press was not kept for later.
    EXPECT_EQ(app_.recorder.saves, 0);
    ASSERT_EQ(app_.tray.notices.size(), 1u);
    EXPECT_EQ(app_.tray.notices[0].title, "Clip saved");
}

TEST_F(ShellEvents, PageRequestsAndExportNoticesDuringADialogRunAfterItInOrder) {
    // Answered straight away, which accounts for the one script expected inside the callback
    // below.
    shell_.page_request(R"({"id":1,"cmd":"pickFolder"})");
    // The folder picker is modal; the fake answers at once, so play the
    // nested loop by hand.
    shell_.slot().run_if_available([&](ShellState&) {
        shell_.page_request(R"({"id":2,"cmd":"levels"})");
        shell_.export_notice(ExportProgress{0.5f});
        shell_.page_request(R"({"id":3,"cmd":"levels"})");
        EXPECT_TRUE(app_.page.page.scripts.size() == 1u);
    });
    const auto messages = app_.page.page.messages();
    // The answer to request 1 comes first, followed by the three kept events: the answer to 2, the
    // export progress, the answer to 3. Requests and export notices keep their common order,
    // though they arrive through different methods.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_NE(messages[1].find(R"("id":2)"), std::string::npos);
    EXPECT_NE(messages[2].find("exportProgress"), std::string::npos);
    EXPECT_NE(messages[3].find(R"("id":3)"), std::string::npos);
}

TEST_F(ShellEvents, MenuCommandsReachTheirTargets) {
    // Plays a user's pick: the callback stands for the open menu, and the command it returns is
    // carried out once the menu has closed.
    const auto run = [&](MenuCommand command) {
        shell_.tray_menu_requested([&](const std::vector<MenuItem>&) { return command; });
    };
    run(MenuCommand::save);
    EXPECT_EQ(app_.recorder.saves, 1);
    run(MenuCommand::open_window);
    run(MenuCommand::settings);
    // Opening the window names no page, while the settings command asks for "general".
    EXPECT_EQ(app_.window.shows,
              (std::vector<std::optional<std::string>>{std::nullopt, std::string("general")}));
    // With the folder gone, the command has to create it before opening it, which the is_directory
    // check below confirms.
    std::filesystem::remove_all(app_.page.clips());
    run(MenuCommand::open_clips_folder);
    EXPECT_EQ(app_.page.shell.opened_folders,
              std::vector<std::filesystem::path>{app_.page.clips()});
    EXPECT_TRUE(std::filesystem::is_directory(app_.page.clips()));
    EXPECT_FALSE(app_.platform.quit);
    // Closing the menu without a choice must not be taken for an exit.
    run(MenuCommand::none);
    EXPECT_FALSE(app_.platform.quit);
    run(MenuCommand::exit);
    EXPECT_TRUE(app_.platform.quit);
}

// Commands are matched exactly, including case and trailing spaces. Showing the window is the
// harmless answer to a text that is not understood.
TEST_F(ShellEvents, HandOverSaveSavesExitQuitsAndEveryOtherTextShowsTheWindow) {
    shell_.hand_over("save");
    EXPECT_EQ(app_.recorder.saves, 1);
    EXPECT_TRUE(app_.window.shows.empty());
    // Six texts, so six window shows. "save " has the space that comes before a length but no
    // number after it, so it saves nothing.
    for (const char* text : {"show", "", "SAVE", "save ", "EXIT", "exit "}) {
        shell_.hand_over(text);
    }
    EXPECT_EQ(app_.recorder.saves, 1);
    EXPECT_EQ(app_.window.shows.size(), 6u);
    EXPECT_FALSE(app_.platform.quit);
    // A save or an exit handed over while a dialog is open is kept, not
    // dropped, and runs once the dialog is done.
    shell_.slot().run_if_available([&](ShellState&) {
        shell_.hand_over("save");
        shell_.hand_over("exit");
        EXPECT_FALSE(app_.platform.quit);
    });
    EXPECT_EQ(app_.recorder.saves, 2);
    EXPECT_TRUE(app_.platform.quit);
    // Still 6: the kept texts ran as a save and an exit and were not turned into window shows.
    EXPECT_EQ(app_.window.shows.size(), 6u);
}

TEST_F(ShellEvents, SaveLengthsComeFromTheMenuAndTheHandOverAndMarksFromTheMenu) {
    // Menu commands count lengths from 1, so save_length_2 means 60 seconds and save_length_1
    // means 15. The empty text is a length without a hotkey of its own.
    shell_.slot().run_if_available([](ShellState& state) {
        state.app.config.save_lengths = {{15, ""}, {60, "Alt+F7"}};
    });
    const auto run = [&](MenuCommand command) {
        shell_.tray_menu_requested([&](const std::vector<MenuItem>&) { return command; });
    };
    run(MenuCommand::save_length_2);
    run(MenuCommand::save_length_1);
    run(MenuCommand::save_length_3);  // no third length: nothing
    run(MenuCommand::mark_moment);
    shell_.hand_over("save 42");
    // Near misses: zero, a negative number, a trailing letter, a second space, a number that is
    // too large and a leading zero. None may start a save; each shows the window, which gives the
    // 6 below.
    for (const char* text :
         {"save 0", "save -1", "save 4x", "save  5", "save 999999", "save 020"}) {
        shell_.hand_over(text);
    }
    // The prefix includes the space, so only saves with a length are listed, in the order they
    // were asked for.
    EXPECT_EQ(app_.events_starting({"save ", "mark"}),
              (test::Events{"save 60", "save 15", "mark", "save 42"}));
    EXPECT_EQ(app_.window.shows.size(), 6u);
}

TEST_F(ShellEvents, ASaveKeepsTheClipsFolderWithinItsLimitsAndSaysWhatHeldItOver) {
    const auto clips = app_.page.clips();
    std::filesystem::create_directories(clips);
    // Sets the write time to 40 days ago, beyond the 30-day limit set below.
    const auto forty_days_old = [](const std::filesystem::path& path) {
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    };
    const auto old = clips / "Glintora 2026-01-01 10-00-00.mp4";
    test::write_saved_clip(old);
    forty_days_old(old);
    // Another recorder's replay in the same folder.
    const auto foreign = clips / "Replay 2026-01-01 09-00-00.mp4";
    // As old as the clip above, but with another recorder's content. Age alone must not get a file
    // removed.
    test::write_file(foreign, test::foreign_clip_bytes());
    forty_days_old(foreign);
    const auto saved = clips / "Glintora 2026-05-01 10-00-00.mp4";
    test::write_saved_clip(saved);
    shell_.slot().run_if_available([](ShellState& s) { s.app.config.clips_max_age_days = 30; });
    test::TempDir log_dir;
    open_log_in(log_dir.path());

    // The clean-up runs as part of handling a finished save. Of the three files only the old
    // Glintora clip may go: the new one is within the limit, and the foreign one is not the
    // program's to remove.
    shell_.save_finished(std::make_unique<SaveResult>(saved));
    EXPECT_EQ(app_.page.shell.recycled, std::vector<std::filesystem::path>{old});
    EXPECT_EQ(state().app.cleanup_problem, "");

    // A folder without a bin: the page learns why, the hourly timer tries again.
    app_.page.shell.recycled.clear();
    // From here on the fake refuses to recycle. The old clip is still picked on the next pass, and
    // the reason is kept in the state.
    app_.page.shell.recycle_result = Error{"no trash here"};
    shell_.clean_up_timer();
    EXPECT_EQ(app_.page.shell.recycled, std::vector<std::filesystem::path>{old});
    EXPECT_EQ(state().app.cleanup_problem, "Clips were not moved to the Trash: no trash here");

    // The foreign file stayed at every pass and was logged once.
    EXPECT_TRUE(std::filesystem::exists(foreign));
    // Needed before the read, and also because log_dir is a local whose folder goes when the test
    // returns.
    close_log();
    const std::string log = test::read_file(log_path_in(log_dir.path()));
    const std::string line =
        "clips folder: left \"Replay 2026-01-01 09-00-00.mp4\" where it is: Glintora did not "
        "save it\n";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Looks for a second copy after the first. If the first was not found, first + 1 wraps to 0
    // and the search simply starts at the beginning.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// A handed-over save with a reply hears how that save went, also when it
// waited for a dialog, and at once when nothing records.
TEST_F(ShellEvents, AHandedOverSaveRepliesWithItsOutcome) {
    std::vector<std::string> replies;
    auto reply = [&](std::string outcome) { replies.push_back(std::move(outcome)); };
    app_.recorder.is_running = true;
    shell_.hand_over("save", reply);
    shell_.slot().run_if_available([&](ShellState&) { shell_.hand_over("save", reply); });
    // The fake recorder keeps one callback per save and calls none by itself. The second save is
    // already there because the kept hand-over ran when the state came back.
    ASSERT_EQ(app_.recorder.reported.size(), 2u);
    EXPECT_TRUE(replies.empty());
    // Answered in reverse order on purpose. The replies follow the order in which saves finish,
    // and each callback leads to its own reply. The "failed " and "saved " prefixes are what the
    // waiting second process reads.
    app_.recorder.reported[1](SaveResult(Error{"Mux failed: x"}));
    app_.recorder.reported[0](SaveResult(std::filesystem::path("/clips/a.mp4")));
    EXPECT_EQ(replies, (std::vector<std::string>{"failed Mux failed: x",
                                                 "saved " + path_to_utf8("/clips/a.mp4")}));
    // The last N seconds report the same way.
    shell_.hand_over("save 20", reply);
    ASSERT_EQ(app_.recorder.reported.size(), 3u);
    EXPECT_EQ(app_.events_starting({"save 20"}), test::Events{"save 20"});
    app_.recorder.reported[2](SaveResult(Error{"Nothing recorded yet"}));
    EXPECT_EQ(replies.back(), "failed Nothing recorded yet");
    // With nothing recording no save is started, so there is no callback to wait for: the reply
    // must come during hand_over() itself, or the second process would wait in vain.
    app_.recorder.is_running = false;
    shell_.hand_over("save", reply);
    EXPECT_EQ(replies.back(), "failed Glintora is not recording");
    shell_.hand_over("save 20", reply);
    EXPECT_EQ(replies.back(), "failed Glintora is not recording");
}

// A hand edit of the settings file reaches the running program: once the
// state is back when a dialog has it out.
TEST_F(ShellEvents, AnEditedSettingsFileIsApplied) {
    // Makes the file equal to the settings in memory, so the change event that follows has nothing
    // to apply.
    ASSERT_TRUE(save_config(state().app.config, app_.page.services.settings_file));
    shell_.settings_file_changed();  // the program's own write: nothing to do
    EXPECT_EQ(state().app.config.clip_seconds, 90u);
    Config edited = state().app.config;
    edited.clip_seconds = 30;
    // The edit lands while the state is held out. Changing it now would alter the settings under
    // an open dialog, so held keeps 90 until the callback ends.
    shell_.slot().run_if_available([&](ShellState& held) {
        ASSERT_TRUE(save_config(edited, app_.page.services.settings_file));
        shell_.settings_file_changed();
        EXPECT_EQ(held.app.config.clip_seconds, 90u);  // waits for the dialog
    });
    // Looked up again, since the state has left the slot and come back in the meantime.
    const ShellState* state = shell_.slot().peek();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->app.config.clip_seconds, 30u);
    // Applying the file must also refresh the tray icon's tooltip, which names the replay length.
    EXPECT_EQ(app_.tray.tooltip, tooltip_text(state->app.config));
}

TEST_F(ShellEvents, NotificationClickShowsTheLastSavedClipElseTheWindow) {
    // No clip has been saved yet, so the click falls back to the window.
    shell_.notification_clicked();
    EXPECT_EQ(app_.window.shows.size(), 1u);
    EXPECT_TRUE(app_.page.shell.shown.empty());

    shell_.save_finished(std::make_unique<SaveResult>(app_.page.clips() / "first.mp4"));
    // The failure comes after the good save but must not forget it: the next click still shows
    // first.mp4, and the window count stays at 1.
    shell_.save_finished(std::make_unique<SaveResult>(Error{"Disk full"}));
    shell_.notification_clicked();
    EXPECT_EQ(app_.page.shell.shown,
              std::vector<std::filesystem::path>{app_.page.clips() / "first.mp4"});
    EXPECT_EQ(app_.window.shows.size(), 1u);
}

TEST_F(ShellEvents, TrayHostRestartAddsTheIconWithTheCurrentTooltip) {
    // Changed directly in the state, without updating the tray. The tooltip must therefore be
    // built anew when the icon is added again: 120 seconds reads "2 min", where the default 90
    // reads "90s".
    shell_.slot().run_if_available([](ShellState& s) { s.app.config.clip_seconds = 120; });
    shell_.tray_host_restarted();
    EXPECT_EQ(app_.tray.tooltip, "Glintora - 2 min replay\nAlt+F10 to save");
}

TEST_F(ShellEvents, ExportedMenuFollowsTheStateAndIsEmptyWhileItIsOut) {
    // One item more than the 8 in the start-up test whose recorder failed: the status line is
    // there while recording.
    EXPECT_EQ(shell_.current_menu().size(), 9u);
    shell_.slot().run_if_available(
        [&](ShellState&) { EXPECT_TRUE(shell_.current_menu().empty()); });
    // The state is back in the slot by now, so the command takes effect at once.
    shell_.menu_command(MenuCommand::save);
    EXPECT_EQ(app_.recorder.saves, 1);
}

// Needs no Shell or state. These tests call the registration object directly, with the fake window
// and tray deciding how a failure is announced.
class HotkeyRegistrationTest : public ::testing::Test {
  protected:
    test::TempDir log_dir_;
    FakeShellApp app_;
};

// A text that does not parse fails without a log line or notice. A hotkey taken by another app is
// logged in both cases, but the notice is raised only while the window is closed.
TEST_F(HotkeyRegistrationTest, OutcomesLogAndNoticeByWindowState) {
    const struct {
        const char* text;
        bool taken;
        bool window_open;
        bool ok;
        bool logged;
        bool notice;
    } cases[] = {
        {"Alt+F10", false, false, true, false, false},
        {"Ctrl+Alt", false, false, false, false, false},  // does not parse
        {"Alt+F10", true, false, false, true, true},
        {"Alt+F10", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.taken ? " taken" : "") +
                     (c.window_open ? " window open" : ""));
        // A fresh log per case (an open file cannot be removed on Windows).
        close_log();
        std::filesystem::remove(log_path_in(log_dir_.path()));
        open_log_in(log_dir_.path());
        app_.events.clear();
        app_.tray.notices.clear();
        app_.global_hotkey.taken = c.taken;
        app_.window.open = c.window_open;
        EXPECT_EQ(app_.hotkey.register_hotkey(c.text), c.ok);
        close_log();
        ASSERT_FALSE(app_.events.empty());
        // The old hotkey is given up before anything else, even when the new text turns out not to
        // parse, as with "Ctrl+Alt".
        EXPECT_EQ(app_.events.front(), "hotkey unregister");
        const std::string log = test::read_file(log_path_in(log_dir_.path()));
        EXPECT_EQ(log.find("hotkey Alt+F10 is taken") != std::string::npos, c.logged) << log;
        if (c.notice) {
            ASSERT_EQ(app_.tray.notices.size(), 1u);
            EXPECT_EQ(app_.tray.notices[0],
                      (Notice{Notice::Kind::hotkey_unavailable, "Hotkey unavailable",
                              "Alt+F10 is used by another app. Open Glintora to pick a "
                              "different hotkey."}));
        } else {
            EXPECT_TRUE(app_.tray.notices.empty());
        }
    }
}

TEST_F(HotkeyRegistrationTest, RegistersWithoutRepeat) {
    ASSERT_TRUE(app_.hotkey.register_hotkey("Ctrl+Shift+S"));
    // The no-repeat flag is added although the text does not ask for it, so that holding the keys
    // down does not trigger again and again. 0x53 is the key code of S.
    EXPECT_EQ(app_.global_hotkey.registered,
              (Hotkey{kModControl | kModShift | kModNoRepeat, 0x53}));
}

}  // namespace
}  // namespace glintora
