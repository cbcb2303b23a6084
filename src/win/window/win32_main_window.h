// The main window on Windows: a top-level Win32 window of class
// "GlintoraMainWindow" whose client area the web view fills.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "page/clip_paths.h"
#include "page/embedded_assets.h"
#include "win/window/webview_host.h"
#include "window/main_window.h"

namespace glintora::win {

struct Win32WindowConfig {
    HICON icon = nullptr;                  // the large application icon
    std::filesystem::path profile_folder;  // the settings folder joined with "WebView2"
    std::span<const EmbeddedAsset> assets;
    const ClipsFolder* clips_folder = nullptr;  // outlives every window
    UrlOpener* opener = nullptr;                // outlives every window
};

class Win32WebViewWindow final : public WebViewWindow {
  public:
    ~Win32WebViewWindow() override;
    Win32WebViewWindow(const Win32WebViewWindow&) = delete;
    Win32WebViewWindow& operator=(const Win32WebViewWindow&) = delete;

    // create_main_window: the window, then its web view; the window is shown
    // only once the web view exists.
    static WindowOpening create(const Win32WindowConfig& config, WebViewEvents events);

    void run_script(std::string script) override;
    void bring_to_front() override;

    HWND handle() const { return window_; }

  private:
    Win32WebViewWindow(const Win32WindowConfig& config, WebViewEvents events);
    static LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    void resize_web_view();
    // The web view died for good: asks whether to open a new window, then
    // closes this one.
    void web_view_stopped();
    void destroyed();

    WebViewEvents events_;
    LocalProtocolServer server_;
    HWND window_ = nullptr;
    std::unique_ptr<WebViewHost> host_;
    bool destroying_ = false;
    bool asking_to_reopen_ = false;
};

class Win32WebViewWindowFactory final : public WebViewWindowFactory {
  public:
    explicit Win32WebViewWindowFactory(Win32WindowConfig config) : config_(std::move(config)) {}
    WindowOpening create_window(WebViewEvents events) override;

  private:
    Win32WindowConfig config_;
};

// MessageBoxW without an owner.
class Win32ErrorBox final : public ErrorBox {
  public:
    void show_error(std::string_view title, std::string_view text) override;
    // The box of this thread that is up, to the front (a second start has
    // let this process take the foreground).
    void bring_to_front() override;
};

// ShellExecuteW "open": web addresses go to the default browser.
class ShellUrlOpener final : public UrlOpener {
  public:
    void open_url(const std::string& url) override;
};

// The program's main window on Windows: the page compiled into the program,
// the profile in the settings folder, clips from the current clips folder,
// outside addresses to the shell.
class ProgramMainWindow {
  public:
    ProgramMainWindow(MainThreadQueue& main_thread, HICON icon);
    MainWindow& window() { return window_; }

  private:
    ShellUrlOpener opener_;
    Win32ErrorBox errors_;
    Win32WebViewWindowFactory factory_;
    MainWindow window_;
};

}  // namespace glintora::win
