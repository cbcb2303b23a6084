/*
 * Supplies the fixed page addresses for each kind of web view and decides where a navigation goes.
 * allow_navigation compares prefixes and answers allow or open_outside. The function open_outside
 * then applies the scheme list in may_open_outside before the opener gets the address. No state is
 * kept between calls.
 */
#include "window/page_addresses.h"

#include <array>

#include "base/ascii_text.h"

namespace glintora {
namespace {

// The address's scheme, before the first ":"; empty when there is none.
std::string_view scheme_of(std::string_view url) {
    // The first colon counts wherever it stands, so "localhost:80" yields the scheme "localhost",
    // which may_open_outside refuses.
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    return url.substr(0, colon);
}

}  // namespace

std::string_view start_url(WebViewKind kind) {
    return kind == WebViewKind::webview2 ? "http://app.localhost/index.html"
                                         : "app://localhost/index.html";
}

std::string_view page_origin(WebViewKind kind) {
    return kind == WebViewKind::webview2 ? "http://app.localhost" : "app://localhost";
}

std::string_view clip_base_url(WebViewKind kind) {
    return kind == WebViewKind::webview2 ? "http://clip.localhost/" : "clip://localhost/";
}

NavigationDecision allow_navigation(std::string_view url, WebViewKind kind) {
    if (kind == WebViewKind::webview2) {
        if (url.starts_with("http://app.localhost") || url.starts_with("app://")) {
            return NavigationDecision::allow;
        }
        return NavigationDecision::open_outside;
    }
    // The origin must end right after the host: "app://localhost.evil",
    // "app://localhost:1" and "app://localhost@evil" are other places.
    const std::string_view origin = page_origin(kind);
    if (url.starts_with(origin)) {
        const std::string_view rest = url.substr(origin.size());
        // The empty case is the bare origin itself, and it must be tested first because front() on
        // an empty view is undefined.
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
            return NavigationDecision::allow;
        }
    }
    return NavigationDecision::open_outside;
}

bool may_open_outside(std::string_view url) {
    const std::string_view scheme = scheme_of(url);
    for (const std::string_view allowed :
         std::array<std::string_view, 3>{"http", "https", "mailto"}) {
        // The whole scheme has to match, in either letter case: "HTTPS:" passes, while "httpx:"
        // and an address without a colon end in false.
        if (equals_ignoring_ascii_case(scheme, allowed)) {
            // Control characters never belong in an address handed on.
            for (const char c : url) {
                // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is
                // signed and would count as a control character.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

void open_outside(std::string_view url, UrlOpener& opener) {
    if (may_open_outside(url)) {
        opener.open_url(std::string(url));
    }
}

}  // namespace glintora
