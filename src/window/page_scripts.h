// The texts the window puts into the page: the bridge that gives the page
// its frozen window.ipc, and the hold on scripts while no document can take
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glintora {

// Run in every document before its own scripts: window.ipc, frozen and not
// writable, whose postMessage hands the text to WebView2's channel.
inline constexpr std::string_view kWebView2BridgeScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
    "window.chrome.webview.postMessage(s) }) });";

// The WebKit message handler that page messages arrive through.
inline constexpr std::string_view kWebKitMessageHandler = "glintora";

// The same bridge over WebKit's script message handler; the value is
// handed on as text, as WebView2 hands on strings. `clipBase` tells the
// page where its media elements find clip media (WebKit's media player
// reads only web addresses).
std::string webkit_bridge_script(std::string_view clip_base);

// Scripts for the page wait while a document is loading: run earlier, they
// would land in the empty document that the page then replaces, and an
// event sent while the window was closed would be lost.
class ScriptGate {
  public:
    // The script when it may run now; nothing when it is kept.
    std::optional<std::string> pass(std::string script);
    // A new document is on its way.
    void close() { open_ = false; }
    // The document has loaded: the kept scripts, oldest first; from now on
    // scripts pass straight through.
    std::vector<std::string> open();
    bool is_open() const { return open_; }
    std::size_t kept() const { return kept_.size(); }

  private:
    bool open_ = false;
    std::vector<std::string> kept_;
};

}  // namespace glintora
