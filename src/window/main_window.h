// The main window slot: the one window that hosts the page, created on
// demand and destroyed when the user closes it while the program goes on.
// The platform builds the window and its web view behind
// WebViewWindowFactory; everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "page/app_services.h"

namespace glintora {

// The message box shown when the window cannot be opened.
inline constexpr std::string_view kWindowFailedText =
    "Glintora couldn't open its window. Make sure the Microsoft Edge WebView2 Runtime is "
    "installed (it comes with Windows 11 and up-to-date Windows 10).";

// The same on Linux, whose web view is WebKitGTK.
inline constexpr std::string_view kLinuxWindowFailedText =
    "Glintora couldn't open its window. Make sure WebKitGTK (libwebkit2gtk-4.1) is installed "
    "and a display is available.";

// One open window with its web view, loading or showing the page.
class WebViewWindow {
  public:
    virtual ~WebViewWindow() = default;
    // Runs `script` in the page; the result is not awaited and failures are
    // ignored.
    virtual void run_script(std::string script) = 0;
    // Restores the window when it is minimised and brings it to the front.
    virtual void bring_to_front() = 0;
};

// What an open window reports to its owner, on the main thread.
struct WebViewEvents {
    // One text from the page's window.ipc.postMessage, in order.
    std::function<void(std::string_view)> page_message;
    // The window was closed (by the user or the system). The owner releases
    // the WebViewWindow during this call; the window does nothing after it.
    std::function<void()> closed;
};

class WebViewWindowFactory {
  public:
    virtual ~WebViewWindowFactory() = default;
    // Builds the window and its web view, shows it and starts loading the
    // page; an error text when that fails.
    virtual Result<std::unique_ptr<WebViewWindow>> create_window(WebViewEvents events) = 0;
    // The error box's text when create_window fails: what this platform's
    // web view needs.
    virtual std::string_view failure_text() const { return kWindowFailedText; }
};

// The modal error box.
class ErrorBox {
  public:
    virtual ~ErrorBox() = default;
    virtual void show_error(std::string_view title, std::string_view text) = 0;
};

class MainWindow final : public MainWindowControl, public PageWindow {
  public:
    // Page messages go to `main_thread` for the dispatcher.
    MainWindow(WebViewWindowFactory& factory, ErrorBox& errors, MainThreadQueue& main_thread)
        : factory_(factory), errors_(errors), main_thread_(main_thread) {}
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // MainWindowControl
    bool is_open() const override { return window_ != nullptr; }
    void show(const std::optional<std::string>& page) override;
    void destroy() override;

    // PageWindow: runs the script in the open page, or keeps it for the next
    // window.
    void run_script(std::string script) override;

    // Scripts kept while the window is closed.
    std::size_t pending_scripts() const { return pending_.size(); }

  private:
    void create(const std::optional<std::string>& page);
    void send_navigate(const std::string& page);
    void window_closed(const WebViewWindow* window);

    WebViewWindowFactory& factory_;
    ErrorBox& errors_;
    MainThreadQueue& main_thread_;
    std::unique_ptr<WebViewWindow> window_;
    std::vector<std::string> pending_;
    bool creating_ = false;
    std::optional<std::string> page_asked_while_creating_;
    // Tells a closed-window callback whether this object still exists.
    std::shared_ptr<MainWindow*> alive_ = std::make_shared<MainWindow*>(this);
};

}  // namespace glintora
