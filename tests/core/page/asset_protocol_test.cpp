/*
 * Tests how request paths are turned into responses from a table of embedded files. Most cases run
 * serve_asset_from against the small kTable below, which fixes the matching rules, content types
 * and headers. The last test goes through serve_asset and compares the compiled-in table with the
 * ui folder on disk, so it depends on the table having been built from the same state of that
 * folder.
 */
#include "page/asset_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace glintora {
namespace {

// Built from pointer and length, so zero bytes in a picture stay in the text that is compared.
std::string body_text(const ProtocolResponse& response) {
    const auto body = response.body();
    return {reinterpret_cast<const char*>(body.data()), body.size()};
}

ProtocolRequest request(std::string path) {
    return ProtocolRequest{std::move(path), {}};
}

constexpr std::uint8_t kHtml[] = {'<', 'p', '>'};
constexpr std::uint8_t kScript[] = {'x', '(', ')'};
constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x00, 0xFF};
// The empty /app.css is there to show that a file without content is still found and answered with
// 200, not taken for a missing one.
constexpr EmbeddedAsset kTable[] = {
    {"/app.css", {}},
    {"/app.js", kScript},
    {"/index.html", kHtml},
    {"/logo.png", kPng},
    // The page's modules sit in a folder of their own.
    {"/modules/state.js", kScript},
};

TEST(ServeAsset, LooksPathsUpExactly) {
    struct Case {
        std::string path;
        int status;
        std::string content_type;
        std::string body;
    };
    // The length is passed because kPng has a zero byte after "PNG", where a plain C string would
    // stop.
    const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
    // An empty path and "/" both mean /index.html, and a query is cut off before the lookup, so
    // "/?x" finds it too. Otherwise the path must match to the letter: case counts, dot segments
    // are not resolved and %69 is not decoded to i.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<p>"},
        {"", 200, "text/html; charset=utf-8", "<p>"},
        {"/index.html", 200, "text/html; charset=utf-8", "<p>"},
        {"/index.html?v=2", 200, "text/html; charset=utf-8", "<p>"},
        {"/?x", 200, "text/html; charset=utf-8", "<p>"},
        {"/app.js", 200, "text/javascript; charset=utf-8", "x()"},
        {"/app.css", 200, "text/css; charset=utf-8", ""},
        {"/modules/state.js", 200, "text/javascript; charset=utf-8", "x()"},
        {"/state.js", 404, "text/plain", "not found"},
        {"/modules/../app.js", 404, "text/plain", "not found"},
        {"/logo.png", 200, "image/png", png},
        {"/index.htm", 404, "text/plain", "not found"},
        {"/App.js", 404, "text/plain", "not found"},
        {"/logo.PNG", 404, "text/plain", "not found"},
        {"index.html", 404, "text/plain", "not found"},
        {"//index.html", 404, "text/plain", "not found"},
        {"/index.html/", 404, "text/plain", "not found"},
        {"/%69ndex.html", 404, "text/plain", "not found"},
    };
    for (const auto& c : cases) {
        const ProtocolResponse response = serve_asset_from(kTable, request(c.path));
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.header("Content-Type"), c.content_type) << c.path;
        EXPECT_EQ(body_text(response), c.body) << c.path;
        // A found file carries Content-Type and no other header, while a 404 also says no-store so
        // that the miss is not kept by a cache.
        if (c.status == 200) {
            EXPECT_EQ(response.headers.size(), 1u) << c.path;
        } else {
            EXPECT_EQ(response.header("Cache-Control"), "no-store") << c.path;
        }
    }
}

TEST(ServeAsset, ServesTheConstantBytesWithoutCopying) {
    const ProtocolResponse response = serve_asset_from(kTable, request("/app.js"));
    // Comparing addresses, not contents, proves that the body points into the table itself.
    EXPECT_EQ(response.body().data(), kScript);
}

TEST(ServeAsset, CompiledInTableHoldsEveryFileOfUiFolder) {
    const std::filesystem::path ui = std::filesystem::path(GLINTORA_SOURCE_DIR) / "ui";
    std::size_t files = 0;
    // Without a ui folder files stays 0, and the compiled-in table is then expected to be empty.
    if (std::filesystem::is_directory(ui)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
            const std::string relative =
                std::filesystem::relative(entry.path(), ui).generic_string();
            // Folders and hidden entries are passed over. The search for "/." also catches visible
            // files inside a hidden folder further down, and the starts_with check covers names at
            // the top, which have no slash before them.
            if (!entry.is_regular_file() || relative.find("/.") != relative.npos ||
                relative.starts_with(".")) {
                continue;
            }
            ++files;
            const ProtocolResponse response = serve_asset(request("/" + relative));
            EXPECT_EQ(response.status, 200) << relative;
            EXPECT_EQ(response.header("Content-Type"), asset_content_type(relative));
            // EXPECT_TRUE keeps whole file contents out of the failure message, which EXPECT_EQ
            // would print.
            EXPECT_TRUE(body_text(response) == test::read_file(entry.path())) << relative;
        }
    }
    // Each file was looked up above, so equal counts also rule out table entries that have no file
    // in the folder.
    EXPECT_EQ(embedded_assets().size(), files);
    const bool has_index = std::filesystem::is_regular_file(ui / "index.html");
    EXPECT_EQ(serve_asset(request("/")).status, has_index ? 200 : 404);
}

}  // namespace
}  // namespace glintora
