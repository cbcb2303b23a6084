// The main window where the WebView2 Runtime is missing (as under wine):
// the SDK's loader finds no runtime, every opening fails through the
// window's failure path naming the runtime, and the rest of the program is
// untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "page/page_commands.h"
#include "support/fake_app_services.h"
#include "support/temp_dir.h"
#include "win/window/win32_main_window.h"

namespace glintora {
namespace {

struct RecordingErrorBox : ErrorBox {
    std::vector<std::pair<std::string, std::string>> shown;
    void show_error(std::string_view title, std::string_view text) override {
        shown.emplace_back(title, text);
    }
    void bring_to_front() override {}
};

struct NoOpener : UrlOpener {
    void open_url(const std::string&) override {}
};

TEST(MainWindowWin32, WithoutTheRuntimeOpeningLogsShowsTheBoxAndTheProgramGoesOn) {
    test::FakeApp app;
    open_log_in(app.dir.path());
    NoOpener opener;
    RecordingErrorBox errors;
    win::Win32WebViewWindowFactory factory(win::Win32WindowConfig{
        nullptr, app.dir / "WebView2", embedded_assets(), &app.clips_folder, &opener});
    MainWindow window(factory, errors, app.main_thread);
    const AppServices& fake = app.services;
    AppServices services{fake.recorder,      fake.shell,       fake.hotkey,
                         fake.startup,       fake.platform,    window,
                         fake.exports,       fake.main_thread, fake.clips_folder,
                         fake.settings_file, fake.log_file};

    // A stand-in for the tray window, which must keep answering.
    HWND tray = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(tray, nullptr);

    window.show(std::nullopt);
    window.show("general");
    EXPECT_FALSE(window.is_open());
    close_log();
    const std::string log = test::read_file(app.dir / "glintora.log");
    // The log names the runtime and its download page as the box does, then
    // the loader's own error.
    EXPECT_NE(
        log.find("could not open window: " + std::string(kWebViewRuntimeMissingLogText) + " ("),
        std::string::npos)
        << log;
    ASSERT_EQ(errors.shown.size(), 2u);
    EXPECT_EQ(errors.shown[0].first, "Glintora");
    EXPECT_EQ(errors.shown[0].second, kWebViewRuntimeMissingText);
    // The window that was built for the web view is gone again.
    EXPECT_EQ(FindWindowW(L"GlintoraMainWindow", nullptr), nullptr);

    // Recording, the dispatcher and the tray's messages carry on.
    dispatch(R"({"id":1,"cmd":"saveClip"})", app.state, services);
    EXPECT_EQ(app.recorder.saves, 1);
    EXPECT_TRUE(app.recorder.running());
    EXPECT_EQ(window.pending_scripts(), 1u);  // the reply waits for a window
    ASSERT_TRUE(PostMessageW(tray, WM_APP + 1, 0, 0));
    MSG message{};
    EXPECT_TRUE(PeekMessageW(&message, tray, WM_APP + 1, WM_APP + 1, PM_REMOVE));
    DestroyWindow(tray);
}

}  // namespace
}  // namespace glintora
