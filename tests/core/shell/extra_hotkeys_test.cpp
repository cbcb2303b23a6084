/*
 * Checks the hotkeys beyond the main one: a key for each extra save length, and one that marks the
 * moment. The first test applies settings to scripted registrations and looks at what each slot
 * holds, which keys are reported as failed, and what is logged. The second goes the other way and
 * sends slot numbers to a shell, expecting the matching save or mark.
 */
#include "shell/extra_hotkeys.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "shell/shell.h"
#include "support/fake_shell_parts.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::Events;

// One scripted registration per slot, remembering what each holds.
struct Slots {
    Events events;
    // Borrowed pointers: the factory hands ownership to its caller, so they are valid only while
    // the ExtraHotkeys object keeps its registrations.
    std::vector<test::FakeGlobalHotkey*> made;
    std::vector<std::string> taken_slots;
    ExtraHotkeys::Factory factory() {
        return [this](std::size_t) {
            auto hotkey = std::make_unique<test::FakeGlobalHotkey>(events);
            made.push_back(hotkey.get());
            return hotkey;
        };
    }
};

TEST(ExtraHotkeys, EachLengthAndTheMarkHoldTheirOwnKeysAndFailuresAreReported) {
    test::TempDir dir;
    open_log_in(dir.path());
    Slots slots;
    ExtraHotkeys extras(slots.factory());
    Config config;
    config.save_lengths = {{15, "Alt+F7"}, {30, ""}, {60, "Alt+Nothing"}};
    config.mark_hotkey = "Ctrl+F8";
    // An empty key means no hotkey and is not a failure. A text that names no usable key is
    // returned as it was written.
    const auto failed = extras.apply(config);
    EXPECT_EQ(failed, std::vector<std::string>{"Alt+Nothing"});
    ASSERT_EQ(slots.made.size(), kExtraHotkeySlots);
    EXPECT_EQ(slots.made[0]->registered, (Hotkey{kModAlt | kModNoRepeat, 0x76}));
    EXPECT_FALSE(slots.made[1]->registered);
    EXPECT_FALSE(slots.made[2]->registered);
    EXPECT_FALSE(slots.made[3]->registered);
    EXPECT_EQ(slots.made[kMarkHotkeySlot]->registered, (Hotkey{kModControl | kModNoRepeat, 0x77}));

    // Applied again: the same registrations, emptied first; a key another
    // program holds is logged as the main hotkey's is.
    slots.made[0]->taken = true;
    config.save_lengths = {{15, "Alt+F7"}};
    config.mark_hotkey = "";
    EXPECT_EQ(extras.apply(config), std::vector<std::string>{"Alt+F7"});
    EXPECT_EQ(slots.made.size(), kExtraHotkeySlots);
    EXPECT_FALSE(slots.made[kMarkHotkeySlot]->registered);
    // The log is closed before its file is read.
    close_log();
    EXPECT_NE(test::read_file(dir / "glintora.log").find("hotkey Alt+F7 is taken"),
              std::string::npos);
}

TEST(ExtraHotkeys, APressSavesItsLengthOrMarksTheMoment) {
    test::FakeShellApp app;
    Shell shell(app.parts);
    auto state = std::make_unique<ShellState>();
    // A slot is the position in this list, so slot 1 saves 45 seconds, not 15.
    state->app.config.save_lengths = {{15, "Alt+F7"}, {45, "Alt+F9"}};
    app.recorder.is_running = true;
    shell.slot().place(std::move(state));
    shell.extra_hotkey_pressed(1);
    shell.extra_hotkey_pressed(kMarkHotkeySlot);
    shell.extra_hotkey_pressed(3);  // a slot without a length: nothing
    EXPECT_EQ(app.events_starting({"save", "mark"}), (Events{"save 45", "mark"}));
}

}  // namespace
}  // namespace glintora
