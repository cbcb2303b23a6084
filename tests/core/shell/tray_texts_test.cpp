/*
 * Pins down the exact wording of the tray's tooltip, save item and notices, and how text is cut to
 * fit a field counted in UTF-16 units. The functions take a Config or plain values and return
 * UTF-8 strings, so each test is a direct comparison with no window or tray behind it.
 */
#include "shell/tray_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace glintora {
namespace {

// 120 divides evenly by 60 and becomes "2 min", while 121 stays "121s". Zero divides evenly too
// but reads "0s", and 3600 stays in minutes, as there is no unit for hours.
TEST(TrayTexts, ReplayLengthTextUsesMinutesOnlyForWholeMinutes) {
    const struct {
        std::uint32_t seconds;
        const char* text;
    } cases[] = {{0, "0s"},      {45, "45s"},   {59, "59s"},    {60, "1 min"},   {90, "90s"},
                 {120, "2 min"}, {121, "121s"}, {300, "5 min"}, {3600, "60 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(replay_length_text(c.seconds), c.text) << c.seconds;
    }
}

TEST(TrayTexts, DefaultSettingsGiveTheTwoLineTooltipAndTheSaveItem) {
    const Config config;
    EXPECT_EQ(tooltip_text(config), "Glintora - 90s replay\nAlt+F10 to save");
    EXPECT_EQ(save_item_text(config), "Save last 90s\tAlt+F10");
    // The part after the tab moves into parentheses. A text without a tab comes back unchanged,
    // and a tab with nothing after it is dropped without leaving empty parentheses.
    EXPECT_EQ(label_without_shortcut_column(save_item_text(config)), "Save last 90s (Alt+F10)");
    EXPECT_EQ(label_without_shortcut_column("Open Glintora"), "Open Glintora");
    EXPECT_EQ(label_without_shortcut_column("Save last 90s\t"), "Save last 90s");
}

TEST(TrayTexts, TooltipShowsTheEffectiveLengthAndTheHotkeyAsStored) {
    Config config;
    // 600 is over the cap of 300 s, so the tooltip promises 5 minutes and not 10.
    config.clip_seconds = 600;
    config.hotkey = "ctrl + shift + s";
    EXPECT_EQ(tooltip_text(config), "Glintora - 5 min replay\nctrl + shift + s to save");
    // Where the desktop's portal bound the save, its key is the one pressed.
    EXPECT_EQ(tooltip_text(config, {{"save-last-30", "Save last 30 s", "Super+3"},
                                    {"save-replay", "Save the replay", "Super+S"}}),
              "Glintora - 5 min replay\nSuper+S to save");
    EXPECT_EQ(tooltip_text(config, {{"save-last-30", "Save last 30 s", "Super+3"}}),
              "Glintora - 5 min replay\nctrl + shift + s to save");
}

TEST(TrayTexts, TooltipIsCutTo127Utf16Units) {
    Config config;
    // The first line with its newline takes 22 units and "Ctrl+" 5 more, so 100 of the 200 K's fit
    // in 127 and " to save" is lost. The text is plain ASCII, which lets substr count bytes as
    // units.
    config.hotkey = "Ctrl+" + std::string(200, 'K');
    const std::string tip = tooltip_text(config);
    EXPECT_EQ(utf16_length(tip), 127u);
    EXPECT_EQ(tip, ("Glintora - 90s replay\nCtrl+" + std::string(200, 'K')).substr(0, 127));
}

TEST(TrayTexts, FieldCutsCountUtf16UnitsAndNeverSplitAPair) {
    const std::string pair = "\xF0\x9F\x8E\xAC";  // U+1F3AC, two UTF-16 units
    const std::string e_acute = "\xC3\xA9";       // one unit, two bytes
    // One unit of the capacity is held back: 4 leaves room for 3, and both 1 and 0 leave none. "a"
    // and the pair fill those 3 exactly, so "b" goes. The literal with the invalid byte is split
    // because "c" and "d" would otherwise be read as more hex digits of the escape.
    const struct {
        std::string text;
        std::size_t capacity;
        std::string fitted;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"ab" + pair, 4, "ab"},  // the pair would need units 3 and 4
        {"a" + pair + "b", 4, "a" + pair},
        {e_acute + e_acute + e_acute + e_acute, 4, e_acute + e_acute + e_acute},
        {"ab\xFF"
         "cd",
         4, "ab\xEF\xBF\xBD"},  // invalid bytes become U+FFFD
        {"anything", 1, ""},
        {"anything", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_utf16_field(c.text, c.capacity), c.fitted) << c.text;
    }
}

TEST(TrayTexts, NoticeTextsNameTheClipAndTheHotkey) {
    EXPECT_EQ(clip_saved_text(std::filesystem::path("clips") / "Replay 2024-05-01 10-00-00.mp4"),
              "Replay 2024-05-01 10-00-00.mp4\nClick to show in folder.");
    // An empty path has no file name, so the first line is empty while the second still appears.
    EXPECT_EQ(clip_saved_text(std::filesystem::path()), "\nClick to show in folder.");
    EXPECT_EQ(hotkey_unavailable_text("Alt+F10"),
              "Alt+F10 is used by another app. Open Glintora to pick a different hotkey.");
    EXPECT_EQ(hotkey_taken_log_line("Alt+F10"), "hotkey Alt+F10 is taken");
}

}  // namespace
}  // namespace glintora
