/*
 * Checks the NOTIFYICONDATAW records built for adding, changing and removing the tray icon and for
 * showing balloons, and the text cutting for their fixed-size fields. The builders return plain
 * structs, so the tests read the fields back directly and put no icon in the tray. One shared
 * check covers the identity fields for each kind of record, and the later tests cover texts longer
 * than a field.
 */
#include "win/shell/notify_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace glintora {
namespace {

// Made-up handle values: the tests only compare them, so no real window or icon is needed.
const HWND kWindow = reinterpret_cast<HWND>(0x1234);
const HICON kIcon = reinterpret_cast<HICON>(0x5678);

// The shell finds an icon by its window and uID, so a record with another pair would miss the icon
// that was added. 976 is the full struct's size in a 64-bit build.
void expect_identity(const NOTIFYICONDATAW& data) {
    EXPECT_EQ(data.cbSize, 976u);
    EXPECT_EQ(data.hWnd, kWindow);
    EXPECT_EQ(data.uID, 1u);
}

TEST(NotifyIconData, AddModifyBalloonAndRemoveFillTheirFields) {
    const auto add = win::icon_add_data(kWindow, kIcon, "Glintora - 90s replay\nAlt+F10 to save");
    expect_identity(add);
    // NIF_MESSAGE (1), NIF_ICON (2) and NIF_TIP (4) together.
    EXPECT_EQ(add.uFlags, 7u);
    EXPECT_EQ(add.uCallbackMessage, 0x8001u);
    EXPECT_EQ(add.hIcon, kIcon);
    EXPECT_STREQ(add.szTip, L"Glintora - 90s replay\nAlt+F10 to save");

    const auto tip = win::tooltip_data(kWindow, "Glintora - 2 min replay\nF9 to save");
    expect_identity(tip);
    EXPECT_EQ(tip.uFlags, 4u);
    EXPECT_STREQ(tip.szTip, L"Glintora - 2 min replay\nF9 to save");

    const auto saved = win::balloon_data(kWindow, "Clip saved", "a.mp4\nClick to show in folder.",
                                         win::kBalloonInfoSilent);
    expect_identity(saved);
    EXPECT_EQ(saved.uFlags, 0x10u);
    // NIIF_INFO (1) plus NIIF_NOSOUND (0x10).
    EXPECT_EQ(saved.dwInfoFlags, 0x11u);
    EXPECT_EQ(saved.uTimeout, 0u);
    EXPECT_EQ(saved.hBalloonIcon, nullptr);
    EXPECT_STREQ(saved.szInfoTitle, L"Clip saved");
    EXPECT_STREQ(saved.szInfo, L"a.mp4\nClick to show in folder.");
    EXPECT_EQ(
        win::balloon_data(kWindow, "Could not save clip", "x", win::kBalloonError).dwInfoFlags, 3u);

    const auto remove = win::icon_remove_data(kWindow);
    expect_identity(remove);
    EXPECT_EQ(remove.uFlags, 0u);
}

TEST(NotifyIconData, LongTextsStopAtTheFieldsCapacity) {
    const std::string long_text(400, 'x');
    const auto add = win::icon_add_data(kWindow, kIcon, long_text);
    // Each limit is the array's length less the terminator: 128, 64 and 256 give 127, 63 and 255.
    EXPECT_EQ(std::wstring(add.szTip).size(), 127u);
    const auto balloon = win::balloon_data(kWindow, long_text, long_text, win::kBalloonError);
    EXPECT_EQ(std::wstring(balloon.szInfoTitle).size(), 63u);
    EXPECT_EQ(std::wstring(balloon.szInfo).size(), 255u);
}

TEST(NotifyIconText, FieldsAreCutToTheirCapacityWithoutSplittingAPair) {
    struct Case {
        std::string text;
        std::size_t capacity;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"Clip saved", 64, L"Clip saved"},
        {"abcdef", 4, L"abc"},
        {"", 4, L""},
        {"ab\xF0\x9F\x8E\xAC", 4, L"ab"},              // the pair would not fit whole
        {"ab\xF0\x9F\x8E\xAC", 5, L"ab\xD83C\xDFAC"},  // it fits
        {"\xC3\xA9t\xC3\xA9", 3, L"\u00E9t"},
    };
    for (const auto& c : cases) {
        wchar_t field[8];
        std::fill(std::begin(field), std::end(field), L'#');
        win::copy_cut(field, c.capacity, c.text);
        EXPECT_EQ(std::wstring(field), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace glintora
