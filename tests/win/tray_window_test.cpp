#include "win/shell/tray_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/log.h"
#include "support/temp_dir.h"

#include "shell/extra_hotkeys.h"
#include "shell/hand_over.h"
#include "shell/shell.h"
#include "support/fake_shell_parts.h"
#include "win/shell/notify_icon.h"
#include "win/shell/shell_parts.h"
#include "win/shell/single_instance.h"

namespace glintora {
namespace {

// A real tray window routing to a shell over scripted parts; the test
// thread is its main thread and pumps its messages.
class TrayWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto state = std::make_unique<ShellState>();
        state->app.config.hotkey = "Alt+F10";
        shell_.slot().place(std::move(state));
        app_.recorder.is_running = true;
        ASSERT_TRUE(win::create_tray_window(shell_));
        window_ = win::tray_window();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        win::destroy_tray_window();
        pump();
    }

    // Handles what is queued; true when WM_QUIT came by.
    bool pump() {
        bool quit = false;
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return quit;
    }

    LRESULT send_copy_data(ULONG_PTR tag, const void* data, DWORD size) {
        COPYDATASTRUCT copy{tag, size, const_cast<void*>(data)};
        return SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    }

    test::FakeShellApp app_;
    Shell shell_{app_.parts};
    HWND window_ = nullptr;
};

TEST_F(TrayWindowTest, IsAHiddenTopLevelWindowThatALaterStartFinds) {
    wchar_t text[64] = {};
    GetClassNameW(window_, text, 64);
    EXPECT_STREQ(text, L"GlintoraTrayWindow");
    GetWindowTextW(window_, text, 64);
    EXPECT_STREQ(text, L"Glintora");
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_EQ(GetParent(window_), nullptr);
    EXPECT_EQ(FindWindowW(L"GlintoraTrayWindow", nullptr), window_);
}

TEST_F(TrayWindowTest, AHandOverShowsTheWindowOrSaves) {
    // From another thread, as a second process would: the sender waits.
    std::thread sender([] { EXPECT_TRUE(win::send_to_running_instance(L"show", false).taken); });
    while (app_.window.shows.empty()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        pump();
    }
    sender.join();
    EXPECT_EQ(app_.window.shows.size(), 1u);
    EXPECT_FALSE(app_.window.shows[0].has_value());

    const std::u16string save = u"save";
    EXPECT_EQ(send_copy_data(kHandOverTag, save.data(), 8), TRUE);
    pump();
    EXPECT_EQ(app_.recorder.saves, 1);
    EXPECT_EQ(app_.window.shows.size(), 1u);

    // An odd byte count drops the last byte: "save" plus half a unit.
    EXPECT_EQ(send_copy_data(kHandOverTag, save.data(), 9), TRUE);
    pump();
    EXPECT_EQ(app_.recorder.saves, 2);

    // Another tag is answered TRUE and ignored.
    EXPECT_EQ(send_copy_data(0x1234, save.data(), 8), TRUE);
    EXPECT_EQ(send_copy_data(kHandOverTag, nullptr, 0), TRUE);  // empty text: show
    pump();
    EXPECT_EQ(app_.recorder.saves, 2);
    EXPECT_EQ(app_.window.shows.size(), 2u);
}

// A second start that asks for a clip waits for the save's report, which
// the running instance sends from the save's own thread.
TEST_F(TrayWindowTest, AHandedOverSaveHearsHowItWent) {
    app_.recorder.is_running = true;
    HandOverAnswer answer;
    std::atomic<bool> done = false;
    std::thread sender([&] {
        answer = win::send_to_running_instance(L"save", true, win::kHandOverTimeoutMs,
                                               std::chrono::seconds(10));
        done = true;
    });
    while (app_.recorder.reported.empty()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        pump();
    }
    std::thread([&] {
        app_.recorder.reported[0](SaveResult(Error{"Could not save the clip: the disk is full."}));
    }).join();
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        pump();
    }
    sender.join();
    EXPECT_TRUE(answer.taken);
    EXPECT_EQ(answer.outcome, "failed Could not save the clip: the disk is full.");
}

TEST_F(TrayWindowTest, HotkeyIdOneSaves) {
    SendMessageW(window_, WM_HOTKEY, 1, 0);
    SendMessageW(window_, WM_HOTKEY, 2, 0);
    EXPECT_EQ(app_.recorder.saves, 1);
}

TEST_F(TrayWindowTest, WorkerResultsArriveOnTheMainThread) {
    const std::filesystem::path clip = app_.page.clips() / "Replay 2026-12-14 10-00-00.mp4";
    std::thread([&] {
        win::TraySaveResultPoster poster;
        EXPECT_TRUE(poster.post(std::make_unique<SaveResult>(clip)));
        EXPECT_TRUE(poster.post(std::make_unique<SaveResult>(Error{"Nothing recorded yet"})));
        win::TrayMainThreadQueue queue;
        EXPECT_TRUE(queue.post_page_request(R"({"id":7,"cmd":"saveClip"})"));
    }).join();
    pump();
    ASSERT_EQ(app_.tray.notices.size(), 2u);
    EXPECT_EQ(app_.tray.notices[0].title, "Clip saved");
    EXPECT_EQ(app_.tray.notices[0].text,
              "Replay 2026-12-14 10-00-00.mp4\nClick to show in folder.");
    EXPECT_EQ(app_.tray.notices[1].title, "Could not save clip");
    EXPECT_EQ(app_.tray.notices[1].text, "Nothing recorded yet");
    EXPECT_EQ(app_.recorder.saves, 1);  // the page's saveClip
    bool replied = false;
    for (const auto& message : app_.page.page.messages()) {
        replied = replied || message.find(R"("id":7)") != std::string::npos;
    }
    EXPECT_TRUE(replied);

    // A balloon click shows the last saved clip in its folder.
    SendMessageW(window_, win::kTrayIconMessage, 0, NIN_BALLOONUSERCLICK);
    ASSERT_EQ(app_.page.shell.shown.size(), 1u);
    EXPECT_EQ(app_.page.shell.shown[0], clip);
}

TEST_F(TrayWindowTest, IconEventsAndExplorerRestart) {
    SendMessageW(window_, win::kTrayIconMessage, 0, WM_LBUTTONUP);
    EXPECT_EQ(app_.window.shows.size(), 1u);
    // No clip saved yet: a balloon click opens the window.
    SendMessageW(window_, win::kTrayIconMessage, 0, NIN_BALLOONUSERCLICK);
    EXPECT_EQ(app_.window.shows.size(), 2u);
    SendMessageW(window_, win::kTrayIconMessage, 0, WM_MOUSEMOVE);
    EXPECT_EQ(app_.window.shows.size(), 2u);

    SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(app_.tray.tooltip, "Glintora - 90s replay\nAlt+F10 to save");
    EXPECT_EQ(app_.events_starting({"tray add"}).size(), 1u);
}

TEST_F(TrayWindowTest, SigningOutStopsRecordingAndWaitsForSavesBeforeReturning) {
    app_.window.open = true;
    SendMessageW(window_, WM_ENDSESSION, FALSE, 0);  // sign-out cancelled
    EXPECT_TRUE(app_.events_starting({"recorder", "saves", "tray", "window"}).empty());
    SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(app_.events_starting({"recorder", "saves", "tray", "window"}),
              (test::Events{"window destroy", "recorder stop", "saves waited", "tray remove"}));
}

TEST_F(TrayWindowTest, CloseEndsTheMessageLoop) {
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_TRUE(pump());
}

// While the menu is open: reads it, posts a save result and presses the
// hotkey (both arrive during the menu's own message loop), then picks the
// first item with the keyboard.
std::function<void()> g_during_menu;
void CALLBACK on_menu_timer(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (g_during_menu) {
        g_during_menu();
    }
}

struct MenuLine {
    UINT id;
    std::wstring text;
    bool grayed;
    bool separator;
};

TEST_F(TrayWindowTest, RightClickShowsTheMenuAndRunsTheChoiceThenTheWaitingWork) {
    std::vector<MenuLine> lines;
    UINT default_id = 0;
    bool menu_found = false;
    g_during_menu = [&] {
        HWND menu_window = FindWindowW(L"#32768", nullptr);
        menu_found = menu_window != nullptr;
        if (!menu_found) {
            EndMenu();
            return;
        }
        auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[128] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = 128;
            GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
            lines.push_back({info.wID, text, (info.fState & MFS_GRAYED) != 0,
                             (info.fType & MFT_SEPARATOR) != 0});
        }
        default_id = GetMenuDefaultItem(menu, FALSE, 0);

        win::TraySaveResultPoster().post(
            std::make_unique<SaveResult>(std::filesystem::path(L"C:\\clips\\a.mp4")));
        PostMessageW(window_, WM_HOTKEY, 1, 0);
        PostMessageW(menu_window, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
    };
    SetTimer(nullptr, 0, 100, on_menu_timer);
    SendMessageW(window_, win::kTrayIconMessage, 0, WM_RBUTTONUP);
    g_during_menu = nullptr;
    pump();

    ASSERT_TRUE(menu_found);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].id, 1u);
    EXPECT_EQ(lines[0].text, L"Save last 90s\tAlt+F10");
    EXPECT_EQ(lines[1].id, 10u);
    EXPECT_EQ(lines[1].text, L"Mark the moment");
    EXPECT_EQ(lines[2].id, 0u);
    EXPECT_EQ(lines[2].text, L"Recording 1920x1080 at 60 fps");
    EXPECT_TRUE(lines[2].grayed);
    EXPECT_TRUE(lines[3].separator);
    EXPECT_EQ(lines[4].text, L"Open Glintora");
    EXPECT_EQ(lines[5].text, L"Open clips folder");
    EXPECT_EQ(lines[6].text, L"Settings");
    EXPECT_TRUE(lines[7].separator);
    EXPECT_EQ(lines[8].id, 9u);
    EXPECT_EQ(lines[8].text, L"Exit");
    EXPECT_EQ(default_id, 2u);

    // The menu's save ran; the hotkey pressed meanwhile did not; the save
    // result that came in meanwhile was announced after the choice.
    EXPECT_EQ(app_.recorder.saves, 1);
    EXPECT_EQ(app_.events_starting({"save", "notice"}),
              (test::Events{"save", "notice Clip saved"}));
    EXPECT_TRUE(shell_.slot().available());
}

// The extra lengths' and the mark's hotkeys have ids of their own.
TEST_F(TrayWindowTest, AnExtraHotkeysIdSavesItsLengthOrMarks) {
    shell_.slot().run_if_available([](ShellState& state) {
        state.app.config.save_lengths = {{20, "Alt+F7"}};
    });
    app_.recorder.is_running = true;
    SendMessageW(window_, WM_HOTKEY, win::kExtraHotkeyFirstId, 0);
    SendMessageW(window_, WM_HOTKEY, win::kExtraHotkeyFirstId + kMarkHotkeySlot, 0);
    SendMessageW(window_, WM_HOTKEY, win::kExtraHotkeyFirstId + kExtraHotkeySlots, 0);  // none
    EXPECT_EQ(app_.events_starting({"save", "mark"}), (test::Events{"save 20", "mark"}));
}

TEST_F(TrayWindowTest, TheHotkeyIsRegisteredOnTheTrayWindowAndFailsWhenTaken) {
    win::WindowsGlobalHotkey hotkey;
    const Hotkey alt_f12{kModAlt | kModNoRepeat, VK_F12};
    ASSERT_TRUE(hotkey.register_hotkey(alt_f12));
    // Registering again replaces nothing until the old one is dropped.
    EXPECT_FALSE(hotkey.register_hotkey(alt_f12));

    // Another window (another program) cannot take the same combination...
    HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(RegisterHotKey(other, 5, MOD_ALT, VK_F12));
    // ...until it is let go; then ours fails as long as the other holds it.
    hotkey.unregister();
    EXPECT_TRUE(RegisterHotKey(other, 5, MOD_ALT, VK_F12));
    EXPECT_FALSE(hotkey.register_hotkey(alt_f12));
    UnregisterHotKey(other, 5);
    DestroyWindow(other);
    EXPECT_TRUE(hotkey.register_hotkey(alt_f12));
    hotkey.unregister();
}

// A taskbar that refuses the first `g_refusals` adds, as one that is not
// ready at sign-in does; counts what it was asked.
int g_refusals = 0;
int g_adds = 0;
int g_deletes = 0;
BOOL WINAPI scripted_taskbar(DWORD message, PNOTIFYICONDATAW) {
    if (message == NIM_ADD) {
        ++g_adds;
        return g_adds > g_refusals ? TRUE : FALSE;
    }
    if (message == NIM_DELETE) {
        ++g_deletes;
    }
    return TRUE;
}

// Pumps the tray window's messages (its timers) for `duration`.
void pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
}

TEST_F(TrayWindowTest, ARefusedIconIsAddedAgainOnATimerUntilTheTaskbarTakesIt) {
    test::TempDir logs;
    open_log_in(logs.path());
    g_adds = 0;
    g_refusals = 2;
    {
        win::WindowsTrayIcon icon(scripted_taskbar, {std::chrono::milliseconds(20), 30});
        icon.add("Glintora");
        EXPECT_EQ(g_adds, 1);
        pump_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(g_adds, 3);  // two refusals, then taken; no further adds
    }
    close_log();
    const std::string log = test::read_file(logs / "glintora.log");
    EXPECT_NE(log.find("tray icon could not be added"), std::string::npos) << log;
    EXPECT_NE(log.find("tray icon added after 3 attempts"), std::string::npos) << log;
}

TEST_F(TrayWindowTest, ATaskbarThatNeverTakesTheIconIsGivenUpAfterTheLastAttempt) {
    g_adds = 0;
    g_deletes = 0;
    g_refusals = 1000;
    win::WindowsTrayIcon icon(scripted_taskbar, {std::chrono::milliseconds(20), 5});
    icon.add("Glintora");
    pump_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(g_adds, 5);
    // Removing the icon at exit stops nothing that still runs.
    icon.remove();
    EXPECT_EQ(g_deletes, 1);
}

TEST_F(TrayWindowTest, RemovingTheIconStopsItsRetries) {
    g_adds = 0;
    g_refusals = 1000;
    win::WindowsTrayIcon icon(scripted_taskbar, {std::chrono::milliseconds(20), 30});
    icon.add("Glintora");
    icon.remove();
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_adds, 1);
}

// A running instance that hangs: its tray window exists but its thread
// never handles a message.
TEST(HandOver, AHungRunningInstanceDoesNotHangTheNextStart) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = win::kTrayWindowClass;
    // The real tray window's class, left by earlier tests, makes way.
    UnregisterClassW(win::kTrayWindowClass, GetModuleHandleW(nullptr));
    ASSERT_NE(RegisterClassW(&window_class), 0);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread hung([&] {
        HWND window = CreateWindowExW(0, win::kTrayWindowClass, win::kTrayWindowTitle, 0, 0, 0, 0,
                                      0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetEvent(ready);
        WaitForSingleObject(release, INFINITE);  // no message is ever handled meanwhile
        DestroyWindow(window);
    });
    WaitForSingleObject(ready, INFINITE);
    ASSERT_NE(FindWindowW(win::kTrayWindowClass, nullptr), nullptr);

    test::TempDir logs;
    open_log_in(logs.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(win::send_to_running_instance(L"show", false, 500).taken);
    const auto waited = std::chrono::steady_clock::now() - start;
    close_log();
    SetEvent(release);
    hung.join();
    CloseHandle(release);
    CloseHandle(ready);
    UnregisterClassW(win::kTrayWindowClass, GetModuleHandleW(nullptr));

    // It gave up (well before a hang would end) and said so.
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_NE(test::read_file(logs / "glintora.log")
                  .find("the running Glintora did not take the hand-over \"show\" within 500 ms"),
              std::string::npos);
}

}  // namespace
}  // namespace glintora
