/*
 * Checks which addresses the web view may load itself and what happens to the others.
 * allow_navigation decides per web view kind, since WebView2 and WebKit reach the app's pages
 * through different address forms. Addresses meant for outside go through open_outside, which
 * applies its own test before it hands one to the system.
 */
#include "window/page_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace glintora {
namespace {

constexpr auto kAllow = NavigationDecision::allow;
constexpr auto kOutside = NavigationDecision::open_outside;

TEST(NavigationPolicy, AllowsOnlyThePagesOwnPlaces) {
    // One address with the decision expected from each kind of web view.
    struct Case {
        std::string_view url;
        NavigationDecision webview2;
        NavigationDecision webkit;
    };
    const Case cases[] = {
        {"app://localhost/index.html", kAllow, kAllow},
        {"app://localhost", kAllow, kAllow},
        {"app://localhost/?page=clips", kAllow, kAllow},
        {"app://localhost#top", kAllow, kAllow},
        {"http://app.localhost/index.html", kAllow, kOutside},
        {"http://app.localhost", kAllow, kOutside},
        // WebView2's app filter answers every http://app. address itself,
        // so these never reach the outside there; WebKit has no such filter.
        {"http://app.localhost.evil.example/", kAllow, kOutside},
        {"http://app.localhostevil.example/", kAllow, kOutside},
        // Look-alikes of the app origin.
        {"app://localhost.evil.example/", kAllow, kOutside},
        {"app://localhost:8080/", kAllow, kOutside},
        {"app://localhost@evil.example/", kAllow, kOutside},
        {"app://evil.example/index.html", kAllow, kOutside},
        {"app:/index.html", kOutside, kOutside},
        {"app:index.html", kOutside, kOutside},
        {"APP://localhost/", kOutside, kOutside},
        {"apps://localhost/", kOutside, kOutside},
        {"https://app.localhost/", kOutside, kOutside},
        {"HTTP://app.localhost/", kOutside, kOutside},
        {"http://evil.example/?http://app.localhost", kOutside, kOutside},
        {"clip://localhost/clip.mp4", kOutside, kOutside},
        {"http://clip.localhost/clip.mp4", kOutside, kOutside},
        {"https://example.com/", kOutside, kOutside},
        {"file:///etc/passwd", kOutside, kOutside},
        {"about:blank", kOutside, kOutside},
        {"javascript:alert(1)", kOutside, kOutside},
        {"", kOutside, kOutside},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allow_navigation(c.url, WebViewKind::webview2), c.webview2) << c.url;
        EXPECT_EQ(allow_navigation(c.url, WebViewKind::webkit), c.webkit) << c.url;
    }
}

TEST(NavigationPolicy, TheStartAddressIsAllowed) {
    // A start address that its own policy refused would keep the window from loading its first
    // page. It must also lie under the page origin of the same kind.
    for (const auto kind : {WebViewKind::webview2, WebViewKind::webkit}) {
        EXPECT_EQ(allow_navigation(start_url(kind), kind), kAllow);
        EXPECT_TRUE(std::string(start_url(kind)).starts_with(page_origin(kind)));
        // Clips are fetched by the page and are not pages to navigate to.
        EXPECT_EQ(allow_navigation(clip_base_url(kind), kind), kOutside);
    }
}

// Takes the place of the system's opener and keeps each address as it was passed.
struct RecordingOpener : UrlOpener {
    std::vector<std::string> opened;
    void open_url(const std::string& url) override { opened.push_back(url); }
};

TEST(NavigationPolicy, OnlyWebAndMailAddressesGoToTheSystem) {
    // The scheme is matched without regard to case here, unlike in allow_navigation, and the
    // address is handed on unchanged.
    const std::vector<std::string> handed_on = {
        "https://example.com/help?x=1#y", "http://example.com", "HTTPS://EXAMPLE.COM/",
        "mailto:someone@example.com",
        // What the policy refuses inside still opens outside.
        "http://app.localhost.evil.example/"};
    // The https address is dropped because of its line break, although its scheme is accepted. The
    // app's own addresses are dropped too, as the system could not open them.
    const std::vector<std::string> dropped = {
        "file:///usr/bin/xterm",      "data:text/html,<b>x</b>",
        "javascript:alert(1)",        "about:blank",
        "app://localhost/index.html", "clip://localhost/a.mp4",
        "smb://server/share",         "/etc/passwd",
        "https://example.com/\nrm",   ""};
    RecordingOpener opener;
    for (const auto& url : handed_on) {
        open_outside(url, opener);
    }
    for (const auto& url : dropped) {
        open_outside(url, opener);
    }
    // Both lists go through one opener, so this single comparison also proves that no dropped
    // address got through.
    EXPECT_EQ(opener.opened, handed_on);
}

}  // namespace
}  // namespace glintora
