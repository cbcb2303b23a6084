// The web view inside the main window, behind a seam: WebView2, whose
// loader comes from the program's folder and whose runtime may be missing.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "window/local_protocols.h"
#include "window/main_window.h"
#include "window/page_addresses.h"

namespace glintora::win {

struct WebViewHostSetup {
    HWND parent = nullptr;                        // the main window; the web view is its child
    RECT bounds{};                                // the main window's client area
    std::filesystem::path profile_folder;         // the settings folder joined with "WebView2"
    const LocalProtocolServer* server = nullptr;  // outlives the host
    UrlOpener* opener = nullptr;                  // outlives the host
    std::function<void(std::string_view)> page_message;
};

class WebViewHost {
  public:
    // Closes the WebView2 controller.
    virtual ~WebViewHost() = default;
    virtual void set_bounds(const RECT& bounds) = 0;
    // The main window moved: the web view's popups and accessibility
    // follow it.
    virtual void parent_moved() = 0;
    // Runs `script` in the page (held while a document loads).
    virtual void run_script(std::string script) = 0;
    // A clip response carried back to the main thread (see
    // kClipResponseMessage).
    virtual void complete_clip_request(std::uint64_t request, ProtocolResponse response) = 0;
};

// Posted to the main window with a heap ClipResponse from a clip worker.
inline constexpr UINT kClipResponseMessage = WM_APP + 20;
struct ClipResponse {
    std::uint64_t request = 0;
    ProtocolResponse response;
};

// Posted to the main window when its web view died for good and the user
// is to be offered a new window.
inline constexpr UINT kWebViewStoppedMessage = WM_APP + 21;

// The host, or why it could not be built.
struct WebViewHostStart {
    std::unique_ptr<WebViewHost> host;  // null on failure
    WindowError error;
};

// Creates the environment and the controller, waiting for both while the
// main thread's messages keep running, and navigates to the start URL.
WebViewHostStart create_webview_host(const WebViewHostSetup& setup);

}  // namespace glintora::win
