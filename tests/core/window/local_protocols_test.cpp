/*
 * Follows a page's request for a local address from routing to response. route_local_request turns
 * an address into a protocol and a path, or nothing, and LocalProtocolServer answers the routed
 * request through a callback. Embedded app assets are answered inside the serve call, while clip
 * files are read from the clips folder and answered on another thread.
 */
#include "window/local_protocols.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace glintora {
namespace {

// The path keeps its query and its percent escapes but loses the fragment: "//a.mp4#t=3" becomes
// "//a.mp4". A missing path stays empty and is not turned into "/". Other schemes, https and near
// names such as "apps." give no route.
TEST(LocalProtocols, RoutesBothAddressForms) {
    struct Case {
        std::string_view url;
        std::optional<LocalProtocol> protocol;
        std::string_view path;
    };
    const Case cases[] = {
        {"http://app.localhost/index.html", LocalProtocol::app, "/index.html"},
        {"http://app.localhost/app.js?v=2", LocalProtocol::app, "/app.js?v=2"},
        {"http://app.localhost", LocalProtocol::app, ""},
        {"http://app.localhost?x", LocalProtocol::app, "?x"},
        // Whatever follows the dot, as the filter catches it.
        {"http://app.localhost.evil.example/logo.png", LocalProtocol::app, "/logo.png"},
        {"http://clip.localhost/My%20Clip.mp4", LocalProtocol::clip, "/My%20Clip.mp4"},
        {"http://clip.localhost//a.mp4#t=3", LocalProtocol::clip, "//a.mp4"},
        {"app://localhost/index.html", LocalProtocol::app, "/index.html"},
        {"app://localhost/", LocalProtocol::app, "/"},
        {"app://localhost", LocalProtocol::app, ""},
        {"app:/app.css", LocalProtocol::app, "/app.css"},
        {"clip://localhost/.glintora/Clip%20A/0.aac", LocalProtocol::clip,
         "/.glintora/Clip%20A/0.aac"},
        {"clip://localhost/a.mp4?x=1#frag", LocalProtocol::clip, "/a.mp4?x=1"},
        {"https://app.localhost/index.html", std::nullopt, ""},
        {"http://apps.localhost/", std::nullopt, ""},
        {"clips://localhost/a.mp4", std::nullopt, ""},
        {"about:blank", std::nullopt, ""},
        {"app", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto routed = route_local_request(c.url);
        // Stops at a mismatch, because the lines below read c.protocol whenever a route was found.
        ASSERT_EQ(routed.has_value(), c.protocol.has_value()) << c.url;
        if (routed) {
            EXPECT_EQ(routed->protocol, *c.protocol) << c.url;
            EXPECT_EQ(routed->path, c.path) << c.url;
        }
    }
}

// Copies by pointer and size, so the body needs no terminating zero.
std::string text_of(const ProtocolResponse& response) {
    const auto body = response.body();
    return {reinterpret_cast<const char*>(body.data()), body.size()};
}

TEST(LocalProtocolsConcurrency, AppAnswersAtOnceAndClipFromAnotherThread) {
    static constexpr std::array<std::uint8_t, 4> kPage = {'<', 'p', '>', 'x'};
    const std::array<EmbeddedAsset, 1> assets = {EmbeddedAsset{"/index.html", kPage}};
    test::TempDir dir;
    test::write_file(dir / "a b.mp4", "0123456789");
    ClipsFolder folder;
    folder.set(dir.path());
    const LocalProtocolServer server(assets, folder);

    std::optional<ProtocolResponse> page;
    // The path "/" is answered with the asset stored as "/index.html".
    server.serve(*route_local_request("app://localhost/"), {},
                 [&page](ProtocolResponse r) { page = std::move(r); });
    ASSERT_TRUE(page.has_value());  // answered before serve returned
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(text_of(*page), "<p>x");

    std::optional<ProtocolResponse> missing;
    server.serve(*route_local_request("http://app.localhost/App.js"), {},
                 [&missing](ProtocolResponse r) { missing = std::move(r); });
    ASSERT_TRUE(missing.has_value());
    // A path with no matching asset still gets a response, so the page is not left waiting.
    EXPECT_EQ(missing->status, 404);

    // The clip answer comes from another thread, so a promise carries it over and get() blocks
    // until it is there. A plain optional, as used above, would be read too early.
    std::promise<std::pair<ProtocolResponse, std::thread::id>> answered;
    server.serve(*route_local_request("clip://localhost/a%20b.mp4"), {{"Range", "bytes=2-5"}},
                 [&answered](ProtocolResponse r) {
                     answered.set_value({std::move(r), std::this_thread::get_id()});
                 });
    auto [clip, thread] = answered.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(clip.status, 206);
    // Both ends of the range count: bytes 2 to 5 of the ten are "2345". The file is found as "a
    // b.mp4", so the escape is decoded after routing.
    EXPECT_EQ(text_of(clip), "2345");
    EXPECT_EQ(clip.header("Content-Range"), "bytes 2-5/10");
}

}  // namespace
}  // namespace glintora
