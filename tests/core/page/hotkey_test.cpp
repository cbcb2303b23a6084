/*
 * Feeds shortcut texts to parse_hotkey and compares the result with a modifier mask plus virtual
 * key, or with an empty optional where the text must be refused. One table holds the whole grammar
 * and one loop walks it, with no state carried from row to row by the test. A new spelling or key
 * is covered by adding a row.
 */
#include "page/hotkey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace glintora {
namespace {

TEST(ParseHotkey, Grammar) {
    struct Case {
        std::string text;
        std::optional<Hotkey> expected;
    };
    // Modifiers are or-ed into one mask, and 0 stands for a bare key, so "F10" expects {0, 0x79}.
    const auto key = [](std::uint32_t modifiers, std::uint32_t vk) {
        return std::optional<Hotkey>(Hotkey{modifiers, vk});
    };
    // Refusal covers the whole text: "Ctrl+A+B" yields nothing, not Ctrl+A.
    const std::optional<Hotkey> invalid;
    // Function keys count up from 0x70, so F10 is 0x70 + 9 = 0x79 and F24 is 0x70 + 23 = 0x87. The
    // very long digit run must be refused, not wrap round to a valid number.
    const Case cases[] = {
        {"Alt+F10", key(kModAlt, 0x79)},
        {"Ctrl+Shift+S", key(kModControl | kModShift, 0x53)},
        {"Win+`", key(kModWin, 0xC0)},
        {"Ctrl + Alt + F10", key(kModControl | kModAlt, 0x79)},
        {"ctrl+alt+f10", key(kModControl | kModAlt, 0x79)},
        {"CTRL+ALT+F10", key(kModControl | kModAlt, 0x79)},
        {"  alt\t+ \xC2\xA0"
         "f10 ",
         key(kModAlt, 0x79)},  // blanks, tabs, no-break space
        {"Control+Windows+Super+Shift+Alt+X",
         key(kModControl | kModWin | kModShift | kModAlt, 0x58)},
        {"Alt+Alt+F1", key(kModAlt, 0x70)},  // repeated modifiers
        {"F10+Alt", key(kModAlt, 0x79)},     // the key may stand anywhere
        {"F10", key(0, 0x79)},
        {"F1", key(0, 0x70)},
        {"F24", key(0, 0x87)},
        {"f01", key(0, 0x70)},
        {"F0", invalid},
        {"F25", invalid},
        {"F99999999999999999999999", invalid},
        {"Ctrl+F", key(kModControl, 0x46)},  // "f" alone is the letter
        {"Ctrl+F1a", invalid},
        {"Num0", key(0, 0x60)},
        {"num9", key(0, 0x69)},
        {"Num10", invalid},
        {"Num", invalid},
        {"NumLock", invalid},
        {"Ctrl+0", key(kModControl, 0x30)},
        {"Ctrl+z", key(kModControl, 0x5A)},
        {"Ctrl+PrintScreen", key(kModControl, 0x2C)},
        {"Ctrl+PrtSc", key(kModControl, 0x2C)},
        {"Ctrl+Print", key(kModControl, 0x2C)},
        {"Ins", key(0, 0x2D)},
        {"Insert", key(0, 0x2D)},
        {"Del", key(0, 0x2E)},
        {"Delete", key(0, 0x2E)},
        {"Home", key(0, 0x24)},
        {"End", key(0, 0x23)},
        {"PgUp", key(0, 0x21)},
        {"PageUp", key(0, 0x21)},
        {"PgDn", key(0, 0x22)},
        {"PageDown", key(0, 0x22)},
        {"Shift+Space", key(kModShift, 0x20)},
        {"Pause", key(0, 0x13)},
        {"ScrollLock", key(0, 0x91)},
        {"Alt+Backtick", key(kModAlt, 0xC0)},
        {"Alt+Tilde", key(kModAlt, 0xC0)},
        {"Ctrl+Esc", invalid},
        {"Ctrl+Tab", invalid},
        {"Ctrl+Alt", invalid},  // no key
        {"Ctrl+A+B", invalid},  // two keys
        {"Alt+F10+", invalid},
        {"+Alt+F10", invalid},
        {"Alt++F10", invalid},
        {"Alt+ +F10", invalid},
        {"", invalid},
        {"   ", invalid},
        {"+", invalid},
        {"Ctrl+\xC3\xA9", invalid},  // non-ASCII letters are not keys
        {"Ctrl+AB", invalid},
    };
    for (const auto& c : cases) {
        // The quotes around the text make blank rows such as "   " visible in a failure message.
        EXPECT_EQ(parse_hotkey(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace glintora
