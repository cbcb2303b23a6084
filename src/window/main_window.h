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

// The message box shown when the window cannot be opened because the web
// view's runtime is not installed: it names the runtime and where to get it.
inline constexpr std::string_view kWebViewRuntimeMissingText =
    "The Microsoft Edge WebView2 Runtime is not installed: get it from Microsoft's \"Microsoft "
    "Edge WebView2\" download page (the Evergreen Standalone Installer), install it, then open "
    "the window again. Recording, the hotkey and the tray keep working meanwhile.";

// The log's words for the same: the box's naming of the runtime and of its
// download page, without what to do next.
inline constexpr std::string_view kWebViewRuntimeMissingLogText =
    "The Microsoft Edge WebView2 Runtime is not installed: get it from Microsoft's \"Microsoft "
    "Edge WebView2\" download page (the Evergreen Standalone Installer)";
static_assert(kWebViewRuntimeMissingText.starts_with(kWebViewRuntimeMissingLogText));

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

// Why a window could not be opened, as far as what the user is told
// depends on it.
enum class WindowFailure {
    other,            // the platform's failure text
    runtime_missing,  // the web view's runtime is not installed
    program_ending,   // the program was told to exit meanwhile: nothing to tell
};

struct WindowError {
    WindowFailure kind = WindowFailure::other;
    std::string message;  // for the log
};

// The box text for a failed opening, or none.
std::optional<std::string_view> window_failure_text(WindowFailure kind,
                                                    std::string_view platform_text);

// The log line for a failed opening: "could not open window: " and the
// platform's message; where the runtime is missing, the box's words for it
// come first and the platform's detail follows in brackets.
std::string window_failure_log_line(const WindowError& error);

// What the platform's factory gives back: the open window, or why not.
class WindowOpening {
  public:
    WindowOpening(std::unique_ptr<WebViewWindow> window) : window_(std::move(window)) {}
    WindowOpening(WindowError error) : error_(std::move(error)) {}
    WindowOpening(Error error)
        : error_(WindowError{WindowFailure::other, std::move(error.message)}) {}

    bool ok() const { return window_ != nullptr; }
    explicit operator bool() const { return ok(); }
    std::unique_ptr<WebViewWindow> take_window() { return std::move(window_); }
    const WindowError& error() const { return error_; }

  private:
    std::unique_ptr<WebViewWindow> window_;
    WindowError error_;
};

// What an open window reports to its owner, on the main thread.
struct WebViewEvents {
    // One text from the page's window.ipc.postMessage, in order.
    std::function<void(std::string_view)> page_message;
    // The window was closed (by the user or the system). The owner releases
    // the WebViewWindow during this call; the window does nothing after it.
    std::function<void()> closed;
    // After closing itself because its web view died, the window asks for
    // a new one (the user said so).
    std::function<void()> reopen;
};

class WebViewWindowFactory {
  public:
    virtual ~WebViewWindowFactory() = default;
    // Builds the window and its web view, shows it and starts loading the
    // page; why not when that fails.
    virtual WindowOpening create_window(WebViewEvents events) = 0;
    // The error box's text when create_window fails: what this platform's
    // web view needs.
    virtual std::string_view failure_text() const { return kWindowFailedText; }
};

// The modal error box.
class ErrorBox {
  public:
    virtual ~ErrorBox() = default;
    virtual void show_error(std::string_view title, std::string_view text) = 0;
    // Raises the box that is up (asked again while it shows).
    virtual void bring_to_front() = 0;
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

    // An error box about a failed opening is up (it runs its own message
    // loop): further requests to open neither retry nor stack a second box.
    bool error_shown() const { return error_shown_; }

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
    bool error_shown_ = false;
    std::optional<std::string> page_asked_while_creating_;
    // Tells a closed-window callback whether this object still exists.
    std::shared_ptr<MainWindow*> alive_ = std::make_shared<MainWindow*>(this);
};

}  // namespace glintora
