/*
 * Compares whole tray menus, item by item and in order, with a list built by hand. Each test sets
 * up a Config and a fake recorder, in one case also the shortcuts bound by the desktop, and passes
 * them to build_tray_menu. expected_menu supplies the rows that stay the same, so a test spells
 * out just the texts that depend on its input.
 */
#include "shell/tray_menu.h"

#include <gtest/gtest.h>

#include "support/fake_app_services.h"

namespace glintora {
namespace {

using Kind = MenuItem::Kind;

// The extra lengths go between the save item and the mark, and the status row follows the mark
// when there is one. Without a status the row is absent rather than empty, so the separator comes
// straight after the mark.
std::vector<MenuItem> expected_menu(const std::string& save_text,
                                    const std::optional<std::string>& status,
                                    const std::vector<MenuItem>& lengths = {},
                                    const std::string& mark_text = "Mark the moment") {
    std::vector<MenuItem> menu{{Kind::command, MenuCommand::save, save_text, false, false}};
    menu.insert(menu.end(), lengths.begin(), lengths.end());
    menu.push_back({Kind::command, MenuCommand::mark_moment, mark_text, false, false});
    if (status) {
        // The fourth field is true on this row alone, and the fifth only on the item that opens
        // the window. A new row has to set both deliberately, since whole items are compared.
        menu.push_back({Kind::status, MenuCommand::none, *status, true, false});
    }
    menu.push_back({Kind::separator, MenuCommand::none, "", false, false});
    menu.push_back({Kind::command, MenuCommand::open_window, "Open Glintora", false, true});
    menu.push_back(
        {Kind::command, MenuCommand::open_clips_folder, "Open clips folder", false, false});
    menu.push_back({Kind::command, MenuCommand::settings, "Settings", false, false});
    menu.push_back({Kind::separator, MenuCommand::none, "", false, false});
    menu.push_back({Kind::command, MenuCommand::exit, "Exit", false, false});
    return menu;
}

TEST(TrayMenu, ItemsFollowTheReplayLengthTheHotkeyAndTheRecorder) {
    const struct {
        std::uint32_t seconds;
        bool recording;
        const char* save_text;
    } cases[] = {
        {45, true, "Save last 45s\tAlt+F10"},     {120, true, "Save last 2 min\tAlt+F10"},
        {600, true, "Save last 5 min\tAlt+F10"},  // capped at 300 s
        {45, false, "Save last 45s\tAlt+F10"},    {120, false, "Save last 2 min\tAlt+F10"},
        {600, false, "Save last 5 min\tAlt+F10"},
    };
    for (const auto& c : cases) {
        Config config;
        config.clip_seconds = c.seconds;
        test::FakeRecorder recorder;
        recorder.is_running = c.recording;
        // Set for the stopped cases as well: the recorder still has a status text there, yet no
        // row is expected, so it is is_running that decides.
        recorder.status = "Recording 2560x1440 @ 60 fps, 2 audio";
        const auto status =
            c.recording ? std::optional<std::string>(recorder.status) : std::nullopt;
        EXPECT_EQ(build_tray_menu(config, recorder), expected_menu(c.save_text, status))
            << c.seconds << (c.recording ? " recording" : " stopped");
    }
}

TEST(TrayMenu, ListsEveryExtraLengthWithItsHotkeyAndTheMark) {
    Config config;
    // The lengths without a hotkey expect no tab after their text. These rows count in seconds
    // even for whole minutes, "Save last 120 s", where the save item would say "2 min".
    // clip_seconds keeps its default, which gives the 90s below.
    config.save_lengths = {{15, ""}, {30, "Alt+F7"}, {60, ""}, {120, "Ctrl+Shift+F1"}};
    config.mark_hotkey = "Alt+F8";
    test::FakeRecorder recorder;
    recorder.is_running = false;
    const std::vector<MenuItem> lengths = {
        {Kind::command, MenuCommand::save_length_1, "Save last 15 s", false, false},
        {Kind::command, MenuCommand::save_length_2, "Save last 30 s\tAlt+F7", false, false},
        {Kind::command, MenuCommand::save_length_3, "Save last 60 s", false, false},
        {Kind::command, MenuCommand::save_length_4, "Save last 120 s\tCtrl+Shift+F1", false, false},
    };
    EXPECT_EQ(
        build_tray_menu(config, recorder),
        expected_menu("Save last 90s\tAlt+F10", std::nullopt, lengths, "Mark the moment\tAlt+F8"));
    // The ids map to positions counted from zero: save_length_1 gives 0 and save_length_4 gives 3.
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_EQ(save_length_index(lengths[i].id), i);
    }
    // A command that is not one of the extra lengths gives an empty optional, which differs from
    // index 0, so a caller has to test for a value before using it.
    EXPECT_FALSE(save_length_index(MenuCommand::save));
    EXPECT_FALSE(save_length_index(MenuCommand::exit));
}

// Where the desktop's portal bound a shortcut, its key is what the user
// presses: shown in place of the setting's, the others as they are.
TEST(TrayMenu, ShowsTheDesktopsTriggersWhereItBoundThem) {
    Config config;
    config.save_lengths = {{15, "Alt+F6"}, {30, ""}, {60, "Alt+F7"}};
    config.mark_hotkey = "Alt+F8";
    test::FakeRecorder recorder;
    recorder.is_running = false;
    // Entries are matched by id, not by position or description. 15 has no entry and keeps Alt+F6,
    // 30 has no key of its own and gains Ctrl+Alt+3, and 60 has Alt+F7 replaced. The entry for 45
    // matches no configured length and adds no row, and the mark, which has no entry, keeps
    // Alt+F8.
    const std::vector<DesktopShortcut> desktop = {
        {"save-replay", "Save the replay", "Super+S"},
        {"save-last-30", "Save last 30 s", "Ctrl+Alt+3"},
        {"save-last-60", "Save last 60 s", "Press F9"},
        {"save-last-45", "Save last 45 s", "Ctrl+Alt+4"},  // no such length any more
    };
    const std::vector<MenuItem> lengths = {
        {Kind::command, MenuCommand::save_length_1, "Save last 15 s\tAlt+F6", false, false},
        {Kind::command, MenuCommand::save_length_2, "Save last 30 s\tCtrl+Alt+3", false, false},
        {Kind::command, MenuCommand::save_length_3, "Save last 60 s\tPress F9", false, false},
    };
    EXPECT_EQ(
        build_tray_menu(config, recorder, desktop),
        expected_menu("Save last 90s\tSuper+S", std::nullopt, lengths, "Mark the moment\tAlt+F8"));
}

}  // namespace
}  // namespace glintora
