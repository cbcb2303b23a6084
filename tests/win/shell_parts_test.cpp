/*
 * Runs the Windows platform object for real: the claim that lets one instance run per session,
 * starting and stopping Media Foundation, and the startup error box. The claims are made by
 * separate objects within one process, so release order matters. The box blocks its caller, so a
 * second thread reads and closes it.
 */
#include "win/shell/shell_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/wait_until.h"

namespace glintora {
namespace {

TEST(WindowsAppPlatform, ClaimsTheSessionOnceUntilReleased) {
    win::WindowsAppPlatform first;
    auto claim = first.claim_instance();
    ASSERT_TRUE(claim) << claim.message();
    EXPECT_EQ(*claim, InstanceClaim::only_instance);

    win::WindowsAppPlatform second;
    auto again = second.claim_instance();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, InstanceClaim::another_running);
    // No tray window of a running instance exists here to take a text.
    EXPECT_FALSE(second.hand_over("save", true).taken);
    second.release_instance();

    // Both earlier objects have released by now, so the third claim shows that the session can be
    // taken again.
    first.release_instance();
    win::WindowsAppPlatform third;
    auto after = third.claim_instance();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, InstanceClaim::only_instance);
}

TEST(WindowsAppPlatform, StartsAndStopsMediaFoundation) {
    win::WindowsAppPlatform platform;
    const Status started = platform.start_media();
    ASSERT_TRUE(started) << started.message();
    platform.stop_media();
    platform.stop_media();  // a second stop does nothing
}

// The text of the first static control of `box` that has any.
std::wstring box_text(HWND box) {
    std::wstring found;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(child, name, 16);
            wchar_t text[256] = {};
            GetWindowTextW(child, text, 256);
            // Statics without text, such as one that holds an icon, are passed over.
            if (_wcsicmp(name, L"Static") == 0 && text[0] != L'\0') {
                *reinterpret_cast<std::wstring*>(out) = text;
                // FALSE ends the enumeration, so a later static cannot overwrite the text found.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST(WindowsAppPlatform, StartupErrorIsAModalBoxWithTheText) {
    std::wstring text;
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        HWND box = nullptr;
        test::wait_until([&] {
            box = FindWindowW(L"#32770", L"Glintora");
            // Waiting for the text as well as the window covers a box that is found before its
            // controls are filled.
            return box != nullptr && !box_text(box).empty();
        });
        if (box != nullptr) {
            text = box_text(box);
            // Posts what pressing OK would send. The text is read first because the box goes away
            // after this; if no box was found, closed stays false and the check after the join
            // fails.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            closed = true;
        }
    });
    win::WindowsAppPlatform().show_startup_error(
        "Glintora failed to start:\nClass not registered (0x80040154)");
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(text, L"Glintora failed to start:\nClass not registered (0x80040154)");
}

}  // namespace
}  // namespace glintora
