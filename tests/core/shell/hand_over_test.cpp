/*
 * Checks the text handed from one instance to another: its UTF-16 form in both directions, and the
 * one-line report of a save's outcome. Broken input to the decoder becomes replacement characters,
 * whereas a malformed report is refused as a whole.
 */
#include "shell/hand_over.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/unicode_text.h"

namespace glintora {
namespace {

// Lays out each unit low byte first, so 0xD83C becomes 3C D8. Units must fit in 16 bits.
std::vector<unsigned char> bytes_of(std::initializer_list<unsigned> units) {
    std::vector<unsigned char> bytes;
    for (const unsigned unit : units) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

TEST(HandOver, Utf16TextDecodesWithReplacementForBrokenPairs) {
    // The pair D83C DFAC joins to U+1F3AC, four bytes in UTF-8. A half without its partner becomes
    // U+FFFD, and the unit after a lone high half is kept.
    const struct {
        std::vector<unsigned char> bytes;
        std::string text;
    } cases[] = {
        {bytes_of({'s', 'h', 'o', 'w'}), "show"},
        {{}, ""},
        {{'s', 0, 'h'}, "s"},                              // odd last byte left out
        {bytes_of({0xD83C, 0xDFAC}), "\xF0\x9F\x8E\xAC"},  // a pair
        {bytes_of({0xD83C, 'a'}),
         "\xEF\xBF\xBD"
         "a"},                                       // lone high
        {bytes_of({0xDFAC}), "\xEF\xBF\xBD"},        // lone low
        {bytes_of({'a', 0xD83C}), "a\xEF\xBF\xBD"},  // high at the end
        {bytes_of({0x00E9}), "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf16_hand_over(c.bytes.data(), c.bytes.size()), c.text);
    }
}

TEST(HandOver, EncodedTextDecodesBack) {
    for (const std::string text : {"show", "save", "\xF0\x9F\x8E\xAC x \xC3\xA9"}) {
        const std::u16string units = encode_utf16_hand_over(text);
        // The decoder takes a size in bytes, hence two per unit.
        EXPECT_EQ(decode_utf16_hand_over(units.data(), units.size() * 2), text);
    }
    EXPECT_EQ(encode_utf16_hand_over("show").size(), 4u);
}

// The report of a handed-over save reads back as it was made; anything
// else is no report.
TEST(HandOver, SaveOutcomesReadBackAndNothingElseIsOne) {
    const std::filesystem::path clip = std::filesystem::path("clips") / "Glintora 2026-05-01.mp4";
    EXPECT_EQ(parse_save_outcome(save_outcome_text(SaveResult(clip))),
              (SaveOutcome{true, path_to_utf8(clip)}));
    EXPECT_EQ(parse_save_outcome(save_outcome_text(SaveResult(Error{"Mux failed: x y"}))),
              (SaveOutcome{false, "Mux failed: x y"}));
    // The leading word must match exactly, case included, and be followed by a space and some
    // text. Invalid UTF-8 is refused before or after it.
    for (const char* text :
         {"", "ok", "saved", "saved ", "SAVED x", "failedx", "\xFF saved x", "saved \xC3"}) {
        EXPECT_FALSE(parse_save_outcome(text)) << text;
    }
}

}  // namespace
}  // namespace glintora
