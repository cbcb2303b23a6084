/*
 * Checks the shortcuts that a desktop portal binds on the program's behalf. Settings become a list
 * of requests, and a session is opened with them and replaced when that list changes. The
 * desktop's answer arrives through settled, later edits through changed, and presses through
 * activated, which leads to the shell's save or mark. The tests play the desktop's part by making
 * these calls themselves. What stays unbound is reported, so that the user can be told to bind it
 * by hand.
 */
#include "shell/portal_shortcuts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "page/page_messages.h"
#include "shell/extra_hotkeys.h"
#include "shell/shell.h"
#include "support/fake_shell_parts.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::Events;

// The platform's side: each session it was asked to open, and whether it
// is still open.
struct Sessions {
    struct Opened {
        std::vector<PortalShortcut> shortcuts;
        bool closed = false;
    };
    std::vector<Opened> opened;

    // Finds its record by index, because the vector may move its elements as it grows. Destroying
    // the session is what marks the record closed, so the Sessions object must outlive it.
    struct Session : ShortcutPortalSession {
        Sessions& owner;
        std::size_t index;
        Session(Sessions& o, std::size_t i) : owner(o), index(i) {}
        ~Session() override { owner.opened[index].closed = true; }
    };
    PortalShortcuts::Open open() {
        // The second argument, through which a real session would report back, is left unused: the
        // tests call those methods directly.
        return [this](const std::vector<PortalShortcut>& shortcuts, PortalShortcuts&) {
            opened.push_back({shortcuts, false});
            return std::make_unique<Session>(*this, opened.size() - 1);
        };
    }
};

// Slot 0 has a hotkey and slot 1 has none, so both a request with a preferred trigger and one
// without are covered.
Config lengths_and_mark() {
    Config config;
    config.save_lengths = {{15, "Alt+F7"}, {60, ""}};
    config.mark_hotkey = "Ctrl+F8";
    return config;
}

TEST(PortalShortcuts, TheSettingsAskForTheMainSaveEachLengthAndASetMark) {
    Config plain;
    Config full = lengths_and_mark();
    // A length given twice is asked for once; an unusable hotkey leaves the
    // trigger to the desktop.
    full.save_lengths.push_back({15, "Alt+F9"});
    full.save_lengths.push_back({45, "Alt+Nothing"});
    // The main save is asked for even with default settings. It has no slot, and its length of 0
    // stands for no length of its own.
    const std::vector<PortalShortcut> main = {
        {"save-replay", "Save the replay", Hotkey{kModAlt, 0x79}, std::nullopt, 0}};
    EXPECT_EQ(portal_shortcuts(plain), main);
    // Slots are positions in the settings, not in this list. The repeated 15 at position 2 is
    // dropped, with the first entry's key kept, yet 45 still has slot 3. A press therefore finds
    // the right length after duplicates are removed.
    std::vector<PortalShortcut> expected = main;
    expected.push_back({"save-last-15", "Save last 15 s", Hotkey{kModAlt, 0x76}, 0, 15});
    expected.push_back({"save-last-60", "Save last 60 s", std::nullopt, 1, 60});
    expected.push_back({"save-last-45", "Save last 45 s", std::nullopt, 3, 45});
    expected.push_back(
        {"mark-moment", "Mark the moment", Hotkey{kModControl, 0x77}, kMarkHotkeySlot, 0});
    EXPECT_EQ(portal_shortcuts(full), expected);
}

TEST(PortalShortcuts, ANewSessionOnlyWhenWhatItAsksForChanges) {
    // Each change is made to settings that have already been applied. The swap counts as a change
    // although the same lengths remain, since their slots and order differ.
    struct Case {
        const char* change;
        std::function<void(Config&)> apply;
        bool rebinds;
    } cases[] = {
        {"another setting", [](Config& c) { c.play_sound_on_save = !c.play_sound_on_save; }, false},
        {"the replay's length", [](Config& c) { c.clip_seconds = 120; }, false},
        {"the main hotkey", [](Config& c) { c.hotkey = "Ctrl+F10"; }, true},
        {"a length's seconds", [](Config& c) { c.save_lengths[1].seconds = 45; }, true},
        {"a length's hotkey", [](Config& c) { c.save_lengths[1].hotkey = "Alt+F6"; }, true},
        {"the lengths' order", [](Config& c) { std::swap(c.save_lengths[0], c.save_lengths[1]); },
         true},
        {"a length removed", [](Config& c) { c.save_lengths.pop_back(); }, true},
        {"the mark turned off", [](Config& c) { c.mark_hotkey.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Sessions sessions;
        PortalShortcuts shortcuts(sessions.open(), [] { return nullptr; });
        Config config = lengths_and_mark();
        shortcuts.apply(config);
        // Applying equal settings a second time must not open another session, which would ask the
        // desktop again for no reason.
        shortcuts.apply(config);
        ASSERT_EQ(sessions.opened.size(), 1u);
        c.apply(config);
        shortcuts.apply(config);
        ASSERT_EQ(sessions.opened.size(), c.rebinds ? 2u : 1u);
        // The old session is closed before the new one asks.
        EXPECT_EQ(sessions.opened[0].closed, c.rebinds);
        if (c.rebinds) {
            EXPECT_EQ(sessions.opened[1].shortcuts, portal_shortcuts(config));
        }
    }
}

TEST(PortalShortcuts, WithoutAPortalNothingIsAskedAndNothingLeftToTheUser) {
    // An empty function stands for a platform without a portal. The lengths are then not reported
    // as unbound, because nobody was asked to bind them.
    PortalShortcuts shortcuts({}, [] { return nullptr; });
    shortcuts.apply(lengths_and_mark());
    EXPECT_FALSE(shortcuts.asks_desktop());
    EXPECT_FALSE(shortcuts.main_unbound());
    EXPECT_TRUE(shortcuts.unbound_lengths().empty());
}

// Joins the shortcuts to a shell made of fakes. SetUp applies the settings, so each test starts
// with one session that was asked for but not yet answered. The log is opened before anything can
// write to it and closed again at the end.
class PortalShortcutPresses : public ::testing::Test {
  protected:
    void SetUp() override {
        open_log_in(log_dir_.path());
        auto state = std::make_unique<ShellState>();
        state->app.config = lengths_and_mark();
        app_.recorder.is_running = true;
        shell_.slot().place(std::move(state));
        shortcuts_.apply(lengths_and_mark());
    }
    void TearDown() override { close_log(); }

    // Presses the four ids that the settings ask for and then two that they do not, so one call
    // shows both what acts and what is ignored.
    void press_all() {
        for (const char* id : {"save-replay", "save-last-15", "save-last-60", "mark-moment",
                               "save-last-30", "something-else"}) {
            shortcuts_.activated(id);
        }
    }
    // Closes the log to read it and opens it again for further lines. The text returned runs from
    // the start of the test, so a caller wanting just the new part has to cut off the earlier
    // length.
    std::string log() {
        close_log();
        std::string text = test::read_file(log_path_in(log_dir_.path()));
        open_log_in(log_dir_.path());
        return text;
    }
    // The "state" events the page was sent.
    std::size_t states_pushed() const {
        std::size_t count = 0;
        for (const auto& message : app_.page.page.messages()) {
            count += message.find(R"("type":"state")") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // The order of these members matters. The shell is built from the fake parts above it, and the
    // shortcuts from the sessions. Members are destroyed in reverse, so the shortcuts drop their
    // session while its record still exists.
    test::TempDir log_dir_;
    test::FakeShellApp app_;
    Shell shell_{app_.parts};
    Sessions sessions_;
    PortalShortcuts shortcuts_{sessions_.open(), [this] { return &shell_; }};
};

TEST_F(PortalShortcutPresses, EachBoundIdReachesItsActionAndTheRestAreLeftToTheUser) {
    // Nothing is bound until the desktop answers.
    press_all();
    EXPECT_TRUE(app_.events_starting({"save", "mark"}).empty());
    EXPECT_TRUE(shortcuts_.main_unbound());
    // Lengths are listed in seconds and in the order of the settings.
    EXPECT_EQ(shortcuts_.unbound_lengths(), (std::vector<std::uint32_t>{15, 60}));

    // The page is sent state while the window is open, so this has to come before the answer.
    app_.window.open = true;
    // The desktop bound all but one, and listed one it was never asked for.
    shortcuts_.settled({{"save-replay", "Press Alt+F10"},
                        {"save-last-15", ""},
                        {"mark-moment", "Press Ctrl+F8"},
                        {"save-last-30", "Press Alt+F1"}},
                       "");
    EXPECT_EQ(states_pushed(), 1u);
    press_all();
    // The 60 second save was not bound and does nothing. The 30 second one does nothing either,
    // although the desktop listed it, because it was never asked for.
    EXPECT_EQ(app_.events_starting({"save", "mark"}), (Events{"save", "save 15", "mark"}));
    EXPECT_FALSE(shortcuts_.main_unbound());
    EXPECT_EQ(shortcuts_.unbound_lengths(), (std::vector<std::uint32_t>{60}));
    const std::string text = log();
    // An empty trigger still means bound, and its line simply leaves out the key. The line for an
    // unbound length gives the command with that length filled in.
    for (const char* line :
         {"hotkey: the desktop bound \"Save the replay\" to Press Alt+F10\n",
          "hotkey: the desktop bound \"Save last 15 s\"\n",
          "hotkey: the desktop did not bind \"Save last 60 s\"; bind glintora --save-replay=60 "
          "to a desktop shortcut to save it from anywhere\n",
          "hotkey: the desktop bound \"Mark the moment\" to Press Ctrl+F8\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("Save last 30 s"), std::string::npos) << text;
}

TEST_F(PortalShortcutPresses, TheDesktopsLaterChangesOfBoundShortcutsAreShownAndLogged) {
    // The 15 second save is bound without a key, and the 60 second save is missing, which means it
    // is unbound. The cases below tell these two states apart.
    const std::vector<BoundShortcut> at_bind = {
        {"save-replay", "Press Alt+F10"}, {"save-last-15", ""}, {"mark-moment", "Press Ctrl+F8"}};
    // Just the shortcuts with a key to show are listed, so the 15 second save is absent although
    // it is bound.
    const std::vector<DesktopShortcut> unchanged = {
        {"save-replay", "Save the replay", "Press Alt+F10"},
        {"mark-moment", "Mark the moment", "Press Ctrl+F8"}};
    const struct Case {
        const char* change;
        std::vector<BoundShortcut> signal;
        std::vector<DesktopShortcut> shown;
        std::vector<std::string> logged;
    } cases[] = {
        {"one shortcut",
         {{"save-replay", "Press Super+S"}},
         {{"save-replay", "Save the replay", "Press Super+S"},
          {"mark-moment", "Mark the moment", "Press Ctrl+F8"}},
         {"hotkey: the desktop changed \"Save the replay\" to Press Super+S\n"}},
        {"one given a key, one that loses its key, one the same",
         {{"save-last-15", "Press Alt+F6"}, {"mark-moment", ""}, {"save-replay", "Press Alt+F10"}},
         {{"save-replay", "Save the replay", "Press Alt+F10"},
          {"save-last-15", "Save last 15 s", "Press Alt+F6"}},
         {"hotkey: the desktop changed \"Save last 15 s\" to Press Alt+F6\n",
          "hotkey: the desktop changed \"Mark the moment\"\n"}},
        // Never asked for: not ours to show.
        {"an id it never asked for", {{"save-last-30", "Press F1"}}, unchanged, {}},
        // Asked for, left unbound, bound later by the user in the desktop's
        // settings: shown, and its presses count.
        {"one bound later",
         {{"save-last-30", "Press F1"}, {"save-last-60", "Press F2"}},
         {{"save-replay", "Save the replay", "Press Alt+F10"},
          {"save-last-60", "Save last 60 s", "Press F2"},
          {"mark-moment", "Mark the moment", "Press Ctrl+F8"}},
         {"hotkey: the desktop bound \"Save last 60 s\" to Press F2\n"}},
        {"nothing named", {}, unchanged, {}},
    };
    app_.window.open = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Settling anew puts the bindings back to the same start, so no case depends on the one
        // before it.
        shortcuts_.settled(at_bind, "");
        ASSERT_EQ(shortcuts_.triggers(), unchanged);
        // Measured after settling, so that the lines logged by the settling itself are not counted
        // for the change.
        const std::size_t logged_before = log().size();
        // Forgets the state sent while settling, so the count below covers the change alone.
        app_.page.page.scripts.clear();
        shortcuts_.changed(c.signal);
        EXPECT_EQ(shortcuts_.triggers(), c.shown);
        // The page is sent the new state only when something changed.
        EXPECT_EQ(states_pushed(), c.logged.empty() ? 0u : 1u);
        const std::string text = log().substr(logged_before);
        // Counting the line ends catches extra lines, which the searches for expected text would
        // miss.
        std::size_t lines = 0;
        for (const std::string& line : c.logged) {
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        }
        for (const char ch : text) {
            lines += ch == '\n' ? 1 : 0;
        }
        EXPECT_EQ(lines, c.logged.size()) << text;
        // A press still reaches its action whatever the desktop's key.
        app_.events.clear();
        shortcuts_.activated("save-last-15");
        EXPECT_EQ(app_.events_starting({"save"}), (Events{"save 15"}));
        app_.events.clear();
        shortcuts_.activated("save-last-60");
        // Three shown shortcuts occur in one case, the one where the 60 second save is bound
        // later. In the others its press must do nothing and its length stays listed as unbound.
        EXPECT_EQ(app_.events_starting({"save"}).size(), c.shown.size() == 3 ? 1u : 0u);
        EXPECT_EQ(shortcuts_.unbound_lengths().empty(), c.shown.size() == 3);
    }
}

TEST_F(PortalShortcutPresses, ARefusalLeavesEveryShortcutToTheUser) {
    // The main save is bound at first, so the checks after the new session can show that this
    // binding is lost.
    shortcuts_.settled({{"save-replay", ""}}, "");
    Config changed = lengths_and_mark();
    // A different number of seconds changes the request, which makes the next apply open a new
    // session.
    changed.save_lengths[0].seconds = 20;
    shortcuts_.apply(changed);
    // The new session is still asking: the old binding is gone with its session.
    EXPECT_TRUE(shortcuts_.main_unbound());
    shortcuts_.settled({}, "the user declined the shortcuts");
    press_all();
    // The helper does not press this id, and it is the one the changed settings now ask for.
    shortcuts_.activated("save-last-20");
    EXPECT_TRUE(app_.events_starting({"save", "mark"}).empty());
    EXPECT_TRUE(shortcuts_.main_unbound());
    EXPECT_EQ(shortcuts_.unbound_lengths(), (std::vector<std::uint32_t>{20, 60}));
    // With the window closed, nothing is sent to a page that is not there.
    EXPECT_EQ(states_pushed(), 0u);
    // The desktop's reason is placed at the front of the advice, so the log tells both why nothing
    // was bound and what the user can do.
    EXPECT_NE(log().find("hotkey: the user declined the shortcuts; in this Wayland session the "
                         "hotkey works only in X11 programs: bind glintora --save-replay to a "
                         "desktop shortcut to save from anywhere\n"),
              std::string::npos);
}

}  // namespace
}  // namespace glintora
