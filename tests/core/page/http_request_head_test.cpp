/*
 * Checks how parse_request_head splits raw bytes into method, target and fields, and how it
 * classifies heads that are unfinished, too long or malformed. The first test reads one good head
 * in detail, and the second runs a table of short heads against a small size limit. The last test
 * covers the string comparison helper.
 */
#include "page/http_request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace glintora {
namespace {

TEST(HttpRequestHead, ReadsTheRequestLineAndFields) {
    const std::string bytes =
        "GET /s/clip%20a.mp4?x HTTP/1.1\r\nHost: 127.0.0.1:80\r\nRange:  bytes=0- \r\n\r\nNEXT";
    const auto parsed = parse_request_head(bytes, 1024);
    ASSERT_EQ(parsed.status, HeadParse::complete);
    // The four bytes of "NEXT" come after the blank line, so they are not counted and stay
    // available to the caller.
    EXPECT_EQ(parsed.consumed, bytes.size() - 4);
    EXPECT_EQ(parsed.head.method, "GET");
    EXPECT_EQ(parsed.head.target, "/s/clip%20a.mp4?x");
    // Field names match in either case, and the blanks around the value are stripped.
    EXPECT_EQ(parsed.head.header("range"), "bytes=0-");
    EXPECT_EQ(parsed.head.header("HOST"), "127.0.0.1:80");
    EXPECT_TRUE(parsed.head.keep_alive);
    EXPECT_FALSE(parsed.head.has_body);
}

TEST(HttpRequestHead, JudgesEveryKindOfHead) {
    struct Case {
        std::string bytes;
        HeadParse status;
        bool keep_alive = false;
        bool has_body = false;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x", HeadParse::incomplete},
        {"GET / HTTP/1.1\r\n" + std::string(100, 'x'), HeadParse::too_large},
        {"GET / HTTP/1.1\r\nX: " + std::string(100, 'x') + "\r\n\r\n", HeadParse::too_large},
        {"GET / HTTP/1.0\n\n", HeadParse::complete, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", HeadParse::complete, true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", HeadParse::complete, false},
        {"POST / HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n", HeadParse::complete, true, true},
        {"POST / HTTP/1.1\r\nContent-Length: 000\r\n\r\n", HeadParse::complete, true, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadParse::complete, true, true},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadParse::malformed},
        {"GET x HTTP/1.1\r\n\r\n", HeadParse::malformed},
        {"GET / HTTP/2\r\n\r\n", HeadParse::malformed},
        {"GET  / HTTP/1.1\r\n\r\n", HeadParse::malformed},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", HeadParse::malformed},
        {"GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         HeadParse::malformed},
        {"GET / HTTP/1.1\r\n folded\r\n\r\n", HeadParse::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // With a limit of 64, the 16-byte request line plus 100 bytes is too large even before a
        // blank line is seen, while 23 unfinished bytes are just incomplete.
        const auto parsed = parse_request_head(c.bytes, 64);
        EXPECT_EQ(parsed.status, c.status);
        // The other rows leave both flags at their defaults, which say nothing about the parse.
        if (c.status == HeadParse::complete) {
            EXPECT_EQ(parsed.head.keep_alive, c.keep_alive);
            EXPECT_EQ(parsed.head.has_body, c.has_body);
        }
    }
}

TEST(HttpRequestHead, ComparesSecretsWhole) {
    EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
    EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
    // A shared prefix must not count as a match.
    EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
}

}  // namespace
}  // namespace glintora
