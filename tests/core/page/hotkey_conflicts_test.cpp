/*
 * Runs hotkey_conflict over a table of configurations and compares its message, or the lack of
 * one, with the expected text. The main hotkey, those of the save lengths and the mark hotkey are
 * all set on one Config.
 */
#include "page/hotkey_conflicts.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

TEST(HotkeyConflict, TheSameKeysTwiceAreRefusedHoweverSpelt) {
    struct Case {
        const char* main;
        std::vector<SaveLength> lengths;
        const char* mark;
        const char* message;  // "" when accepted
    };
    // Keys are compared by meaning: "Control+F7" clashes with "Ctrl+F7" and "F7+Alt" with
    // "Alt+F7", while "Shift+Alt+F10" may stand beside "Alt+F10". The message quotes the later
    // spelling as typed.
    const Case cases[] = {
        {"Alt+F10", {{15, "Alt+F7"}, {30, ""}, {60, ""}}, "", ""},
        {"Alt+F10", {{15, ""}, {30, ""}}, "", ""},  // lengths without hotkeys
        {"Alt+F10",
         {{15, "alt + f10"}},
         "",
         "alt + f10 is set for both \"Save replay\" and \"Save last 15 s\": pick a different "
         "hotkey for one of them."},
        {"Alt+F10",
         {{15, "Ctrl+F7"}, {30, "Control+F7"}},
         "",
         "Control+F7 is set for both \"Save last 15 s\" and \"Save last 30 s\": pick a different "
         "hotkey for one of them."},
        {"Alt+F10",
         {{15, "Alt+F7"}},
         "F7+Alt",
         "F7+Alt is set for both \"Save last 15 s\" and \"Mark the moment\": pick a different "
         "hotkey for one of them."},
        {"Alt+F10", {}, "Shift+Alt+F10", ""},
        {"Alt+F10",
         {{15, "Alt+Banana"}},
         "",
         "\"Alt+Banana\" is not a hotkey (for \"Save last 15 s\"): use keys such as Alt+F7."},
    };
    for (const Case& c : cases) {
        Config config;
        config.hotkey = c.main;
        config.save_lengths = c.lengths;
        config.mark_hotkey = c.mark;
        // No conflict comes back as an empty optional, which value_or turns into the "" of the
        // accepted rows.
        EXPECT_EQ(hotkey_conflict(config).value_or(""), c.message) << c.main << " " << c.mark;
    }
}

}  // namespace
}  // namespace glintora
