// Where the page and its clip media live in each kind of web view, and which
// navigations may stay inside the window. The bridge to the native side is
// in every document of the window, so nothing from outside may load there.
#pragma once

#include <string>
#include <string_view>

namespace glintora {

class UrlOpener;

enum class WebViewKind {
    // WebView2: the protocols are served under http://app.localhost and
    // http://clip.localhost/, and the app filter answers every address that
    // begins "http://app." itself.
    webview2,
    // WebKitGTK: custom URI schemes, app://localhost and clip://localhost/.
    webkit,
};

// The first address the web view loads.
std::string_view start_url(WebViewKind kind);
// The page's origin.
std::string_view page_origin(WebViewKind kind);
// The address that clip media names are appended to.
std::string_view clip_base_url(WebViewKind kind);

enum class NavigationDecision {
    allow,
    // Cancel, and hand the address to the system instead.
    open_outside,
};

// The navigation policy, for every navigation the page or the user starts.
// WebView2 allows addresses beginning "http://app.localhost" or "app://";
// WebKit, where no filter catches http addresses, allows the app origin only.
NavigationDecision allow_navigation(std::string_view url, WebViewKind kind);

// Whether an address refused inside the window may go to the system's
// opener: web and mail addresses only, so that a stray file: or data:
// address never starts a program.
bool may_open_outside(std::string_view url);

// Hands `url` to `opener` when may_open_outside allows it.
void open_outside(std::string_view url, UrlOpener& opener);

// The system's handler for addresses (the default browser for web pages).
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Failures are ignored.
    virtual void open_url(const std::string& url) = 0;
};

}  // namespace glintora
