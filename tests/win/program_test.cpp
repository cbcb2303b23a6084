// The real program under wine: start-up in the background, the single
// instance with its hand-over, the Run value's migration, and a clean exit.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/win_program.h"
#include "support/win_run_key.h"
#include "win/shell/single_instance.h"
#include "win/shell/startup_registry.h"

namespace glintora {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

HWND find_tray_window() {
    return FindWindowW(win::kTrayWindowClass, nullptr);
}

// The program's own error box ("#32770", the system's dialog class), if one
// of `process`'s windows is showing it.
HWND find_error_box(DWORD process) {
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& wanted = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (owner == wanted.process && wcscmp(name, L"#32770") == 0) {
                wanted.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Wine has no WebView2 Runtime, so opening the main window logs why and shows
// the error box; the user's OK closes it.
bool window_failed_and_box_closed(const std::function<std::string()>& log, std::size_t times,
                                  DWORD process) {
    if (!test::wait_until([&] { return count_of(log(), "could not open window: ") == times; },
                          60s)) {
        return false;
    }
    if (!test::wait_until([&] { return find_error_box(process) != nullptr; }, 60s)) {
        return false;
    }
    PostMessageW(find_error_box(process), WM_CLOSE, 0, 0);
    return test::wait_until([&] { return find_error_box(process) == nullptr; }, 60s);
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(test::program_exe())) << test::program_exe();
        ASSERT_EQ(find_tray_window(), nullptr) << "another Glintora runs in this wine prefix";
        std::filesystem::create_directories(dir_ / "Glintora");
    }
    void write_settings(const std::string& text) {
        test::write_file(dir_ / "Glintora" / "config.toml", text);
    }
    std::string log() const { return test::read_file(dir_ / "Glintora" / "glintora.log"); }

    test::TempDir dir_;
    test::RunKeyGuard run_key_;
};

TEST_F(ProgramTest, RunsInTheBackgroundTakesHandOversAndExitsCleanly) {
    write_settings("clip_seconds = 45\n");
    test::write_run_string(win::kLegacyRunValueName,
                           L"\"C:\\Brevanto\\brevanto.exe\" --background");

    // Another program holds the default hotkey, Alt+F10.
    HWND holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(RegisterHotKey(holder, 1, MOD_ALT, VK_F10));

    test::ProgramProcess first(L"--background", dir_.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(test::wait_until([] { return find_tray_window() != nullptr; }, 60s)) << log();
    HWND tray = find_tray_window();
    DWORD owner = 0;
    GetWindowThreadProcessId(tray, &owner);
    EXPECT_EQ(owner, first.id());
    wchar_t title[32] = {};
    GetWindowTextW(tray, title, 32);
    EXPECT_STREQ(title, L"Glintora");
    EXPECT_FALSE(IsWindowVisible(tray));

    // The start-at-sign-in entry moved from the earlier name to this program
    // (right after the tray window appeared).
    EXPECT_TRUE(test::wait_until([] { return !test::read_run_value(win::kLegacyRunValueName); }));
    const auto entry = test::read_run_string(win::kRunValueName);
    ASSERT_TRUE(entry);
    EXPECT_EQ(_wcsicmp(entry->c_str(),
                       (L"\"" + test::program_exe().wstring() + L"\" --background").c_str()),
              0)
        << std::filesystem::path(*entry);

    EXPECT_TRUE(test::wait_until([&] { return count_of(log(), "hotkey Alt+F10 is taken") == 1; }))
        << log();
    UnregisterHotKey(holder, 1);
    DestroyWindow(holder);

    // Settings exist, so "--background" opened no window.
    EXPECT_EQ(count_of(log(), "Glintora 0.4.3 starting"), 1u);
    EXPECT_EQ(count_of(log(), "could not open window"), 0u);

    // A second start hands "show" over and ends; its line says so.
    {
        test::ProgramProcess second(L"", dir_.path());
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.exit_code(60000), 0u);
    }
    EXPECT_EQ(count_of(log(), "Glintora 0.4.3 starting"), 1u);
    EXPECT_EQ(count_of(log(), "Glintora 0.4.3 started again: handing \"show\""), 1u);
    // Wine has no WebView2 Runtime: the log names it and its download page.
    ASSERT_TRUE(test::wait_until([&] { return find_error_box(first.id()) != nullptr; }, 60s))
        << log();
    EXPECT_EQ(count_of(log(),
                       "could not open window: The Microsoft Edge WebView2 Runtime is not "
                       "installed: get it from Microsoft's \"Microsoft Edge WebView2\" download "
                       "page (the Evergreen Standalone Installer) ("),
              1u)
        << log();
    // A third start while the box is up stacks no second box.
    {
        test::ProgramProcess third(L"", dir_.path());
        ASSERT_TRUE(third.started());
        EXPECT_EQ(third.exit_code(60000), 0u);
    }
    EXPECT_EQ(count_of(log(), "Glintora 0.4.3 starting"), 1u);
    EXPECT_EQ(count_of(log(), "Glintora 0.4.3 started again: handing \"show\""), 2u);
    // ... and brings the one that is up to the front.
    EXPECT_TRUE(
        test::wait_until([&] { return GetForegroundWindow() == find_error_box(first.id()); }, 10s));
    EXPECT_TRUE(window_failed_and_box_closed([&] { return log(); }, 1, first.id())) << log();
    EXPECT_EQ(find_error_box(first.id()), nullptr);
    EXPECT_EQ(count_of(log(), "could not open window: "), 1u) << log();
    EXPECT_EQ(find_tray_window(), tray);

    // A save request from the command line reaches the running instance
    // and ends with the save's outcome: 0 for a clip, else 1 (wine captures
    // no desktop, so there the save finds nothing recorded).
    {
        test::ProgramProcess save(L"--save-replay", dir_.path());
        const auto code = save.exit_code(60000);
        const std::string text = log();
        ASSERT_TRUE(text.find("] saved ") != std::string::npos ||
                    text.find("] save failed: ") != std::string::npos)
            << text;
        EXPECT_EQ(code, text.find("] saved ") != std::string::npos ? 0u : 1u) << text;
    }

    // Closing the tray window ends the program as "Exit" does.
    PostMessageW(tray, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.exit_code(60000), 0u) << log();
    EXPECT_EQ(find_tray_window(), nullptr);
    EXPECT_EQ(log().find("fatal"), std::string::npos) << log();
}

TEST_F(ProgramTest, FirstRunOpensTheWindowEvenInTheBackground) {
    test::ProgramProcess first(L"--background", dir_.path());  // no settings yet
    ASSERT_TRUE(test::wait_until([] { return find_tray_window() != nullptr; }, 60s)) << log();
    EXPECT_TRUE(window_failed_and_box_closed([&] { return log(); }, 1, first.id())) << log();
    PostMessageW(find_tray_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(first.exit_code(60000), 0u);
}

TEST_F(ProgramTest, SaveRequestWithoutARunningInstanceExitsOneAndStartsNothing) {
    write_settings("clip_seconds = 45\n");
    test::ProgramProcess save(L"--save-replay", dir_.path());
    EXPECT_EQ(save.exit_code(60000), 1u);
    EXPECT_EQ(find_tray_window(), nullptr);
    EXPECT_EQ(count_of(log(), "Glintora 0.4.3 starting"), 1u);
    EXPECT_EQ(log().find("recorder started"), std::string::npos) << log();

    // It left no claim behind: a real start afterwards runs.
    test::ProgramProcess first(L"--background", dir_.path());
    EXPECT_TRUE(test::wait_until([] { return find_tray_window() != nullptr; }, 60s)) << log();
    PostMessageW(find_tray_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(first.exit_code(60000), 0u);
}

}  // namespace
}  // namespace glintora
