/*
 * Checks ADTS framing in both directions: a payload is wrapped in a 7-byte header and must come
 * back unchanged, and a byte stream is split into payloads until a frame fails to parse. Frames
 * ahead of the bad one are kept; good frames behind it are not searched for.
 */
#include "media/adts.h"

#include <gtest/gtest.h>

#include <vector>

namespace glintora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each payload into its own vector so that results compare by value.
std::vector<Bytes> payloads_of(const Bytes& data) {
    std::vector<Bytes> out;
    for (const auto p : adts_payloads(data)) {
        out.emplace_back(p.begin(), p.end());
    }
    return out;
}

TEST(AdtsTest, HeaderFields) {
    struct Case {
        std::size_t payload;
        Bytes header;
    };
    // The 13-bit length L counts the header too and spans bytes 3 to 5. For L = 307, byte 4 is 307
    // >> 3 = 0x26 and the low three bits (3) top byte 5: 0x60 | 0x1F = 0x7F.
    const Case cases[] = {
        {300, {0xFF, 0xF1, 0x4C, 0x80, 0x26, 0x7F, 0xFC}},   // L = 307
        {2040, {0xFF, 0xF1, 0x4C, 0x80, 0xFF, 0xFF, 0xFC}},  // L = 2,047
        {2041, {0xFF, 0xF1, 0x4C, 0x81, 0x00, 0x1F, 0xFC}},  // L = 2,048 sets byte 3
        {0, {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xFF, 0xFC}},
    };
    for (const auto& c : cases) {
        const Bytes payload(c.payload, 0x5A);
        const Bytes frame = adts_frame(payload);
        ASSERT_EQ(frame.size(), c.payload + 7);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), c.header) << c.payload;
        EXPECT_EQ(payloads_of(frame), std::vector<Bytes>{payload}) << c.payload;
    }
}

TEST(AdtsTest, PayloadsUpToTheFirstBadFrame) {
    const Bytes a = adts_frame(Bytes(10, 1));
    const Bytes b = adts_frame(Bytes(20, 2));
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    EXPECT_EQ(payloads_of(cat({a, b})), (std::vector<Bytes>{Bytes(10, 1), Bytes(20, 2)}));

    Bytes truncated = cat({a, b});
    // The second header still claims 27 bytes but 26 remain, so that frame is dropped whole.
    truncated.pop_back();
    EXPECT_EQ(payloads_of(truncated), std::vector<Bytes>{Bytes(10, 1)});

    // protection_absent 0: a 2-byte CRC follows the header.
    Bytes crc = {0xFF, 0xF0, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0xAB, 0xCD, 7, 8};  // L = 11
    EXPECT_EQ(payloads_of(crc), std::vector<Bytes>{Bytes({7, 8})});

    Bytes too_small = a;
    too_small[4] = 0;
    too_small[5] = (6 << 5) | 0x1F;  // L = 6 < 7
    EXPECT_TRUE(payloads_of(cat({b, too_small, a})) == std::vector<Bytes>{Bytes(20, 2)});

    EXPECT_TRUE(payloads_of(cat({a, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, b})) ==
                std::vector<Bytes>{Bytes(10, 1)});
    // Input shorter than a header, or empty, gives no payloads.
    EXPECT_TRUE(payloads_of({0xFF, 0xF1, 0x4C}).empty());
    EXPECT_TRUE(payloads_of({}).empty());
}

}  // namespace
}  // namespace glintora
