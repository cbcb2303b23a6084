/*
 * Checks the steps between a clip name in a URL and a file path: percent decoding and encoding,
 * repair of invalid UTF-8, conversion between UTF-8 and native paths, and the rules by which
 * resolve_clip_path refuses a name. Most of it is tables of input and expected output. The
 * resolving tests also show that the result depends on the folder currently held by ClipsFolder,
 * and that there is no path until one is set.
 */
#include "page/clip_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8_text.h"

namespace glintora {
namespace {

#ifdef _WIN32
constexpr bool kColonAllowed = false;
#else
constexpr bool kColonAllowed = true;
#endif

TEST(PercentDecode, DecodesPairsAndKeepsLoneSigns) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A sign is decoded only when two hex digits follow. In "%%41" the first sign is followed by
    // "%4", so it stays, and decoding goes on at the second sign to give "%A". UTF-8 is judged on
    // the decoded bytes together, which is why "%C3%A9" becomes one character and not two
    // replacements.
    const Case cases[] = {
        {"clip%20one.mp4", "clip one.mp4"},
        {"a%2Fx.mp4", "a/x.mp4"},
        {"%2e%2E", ".."},
        {"100%.mp4", "100%.mp4"},
        {"%", "%"},
        {"%4", "%4"},
        {"a%4g", "a%4g"},
        {"%%41", "%A"},
        {"%C3%A9", "\xC3\xA9"},
        {"%FF", "\xEF\xBF\xBD"},     // invalid UTF-8 becomes U+FFFD
        {"%E2%82", "\xEF\xBF\xBD"},  // one replacement per maximal bad sequence
        {"%00", std::string(1, '\0')},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
    }
}

TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
    EXPECT_EQ(percent_encode("Mic (USB).aac"), "Mic%20%28USB%29.aac");
    EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("a/b\\c:%?#&+"), "a%2Fb%5Cc%3A%25%3F%23%26%2B");
    // The explicit length keeps the zero byte, at which a plain literal would end.
    EXPECT_EQ(percent_encode(std::string("\0\xFF", 2)), "%00%FF");
    // The round trip holds for valid UTF-8 only: a lone byte FF is encoded as "%FF" but decodes to
    // U+FFFD.
    const std::string tricky = "Glintora 2025-01-31 09-05-07 (edit) 100% \xE2\x9C\x93.mp4";
    EXPECT_EQ(percent_decode(percent_encode(tricky)), tricky);
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // The count of replacements depends on how far a sequence could still have been valid. E2 82
    // is a proper start of a three-byte character, so it gives one; ED can't be followed by A0, so
    // ED, A0 and 80 are replaced one by one.
    const Case cases[] = {
        {"abc", "abc"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xE2\x82x", r + "x"},
        {"\x80", r},
        {"a\xF0\x9F\x98", "a" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}

TEST(Utf8Path, RoundTripsNonAsciiNames) {
    // Holds characters of two, three and four bytes; the last needs a surrogate pair where native
    // paths are UTF-16.
    const std::string name = "Clip \xC3\xBC\xE2\x9C\x93 \xF0\x9F\x98\x80.mp4";
    EXPECT_EQ(utf8_from_path_lossy(path_from_utf8_lossy(name)), name);
}

TEST(ResolveClipPath, RefusesNamesThatCouldLeaveOrNameTheFolder) {
    ClipsFolder folder;
    EXPECT_FALSE(resolve_clip_path(folder, "a.mp4")) << "no folder set yet";
    folder.set(std::filesystem::path("clips"));
    struct Case {
        std::string name;
        bool allowed;
    };
    // Two dots in a row refuse a name wherever they stand, while single dots as in "a.b.mp4" are
    // fine. Names made only of dots and spaces are refused as well, since Windows drops these at
    // the end of a name and would be left with the folder itself.
    const Case cases[] = {
        {"clip one.mp4", true},
        {"100%.mp4", true},
        {".hidden.mp4", true},
        {"a.b.mp4", true},
        {"\xC3\xA9t\xC3\xA9.mp4", true},
        {"", false},
        {"a/b.mp4", false},
        {"a\\b.mp4", false},
        // A colon names a stream or a drive on Windows, and nothing special
        // on Linux, where clips copied in may carry one.
        {"C:x.mp4", kColonAllowed},
        {"clip.mp4:stream", kColonAllowed},
        {"..", false},
        {"x..y.mp4", false},
        {"...", false},
        {".", false},
        {" ", false},
        {". .", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        const auto path = resolve_clip_path(folder, c.name);
        EXPECT_EQ(path.has_value(), c.allowed) << '"' << c.name << '"';
        if (path) {
            EXPECT_EQ(*path, std::filesystem::path("clips") / path_from_utf8_lossy(c.name));
        }
    }
}

TEST(ResolveClipPath, ReadsTheCurrentFolderEachTime) {
    ClipsFolder folder;
    folder.set("one");
    EXPECT_EQ(resolve_clip_path(folder, "a.mp4"), std::filesystem::path("one") / "a.mp4");
    folder.set("two");
    EXPECT_EQ(resolve_clip_path(folder, "a.mp4"), std::filesystem::path("two") / "a.mp4");
}

}  // namespace
}  // namespace glintora
