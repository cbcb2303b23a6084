#include "base/crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace glintora {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published check values of CRC-32C.
TEST(Crc32cTest, GivesThePublishedCheckValues) {
    EXPECT_EQ(crc32c({}), 0u);
    EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
    EXPECT_EQ(crc32c_portable(bytes_of("123456789")), 0xE3069283u);
    const std::vector<std::uint8_t> zeros(32, 0x00);
    EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);
    const std::vector<std::uint8_t> ones(32, 0xFF);
    EXPECT_EQ(crc32c(ones), 0x62A8AB43u);
}

// The processor's instruction and the tables agree at every length and
// alignment around their 8-byte steps, and a CRC continued piece by piece
// equals the CRC of the whole.
TEST(Crc32cTest, InstructionAndTablesAgreeAndContinue) {
    std::vector<std::uint8_t> bytes(300);
    std::uint32_t seed = 12345;
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    const std::span<const std::uint8_t> all(bytes);
    for (std::size_t offset = 0; offset < 9; ++offset) {
        for (std::size_t length = 0; length + offset <= 40; ++length) {
            const auto piece = all.subspan(offset, length);
            ASSERT_EQ(crc32c(piece), crc32c_portable(piece)) << offset << "+" << length;
        }
    }
    const std::uint32_t whole = crc32c(all);
    EXPECT_EQ(whole, crc32c_portable(all));
    for (const std::size_t split : {0u, 1u, 7u, 8u, 13u, 299u, 300u}) {
        EXPECT_EQ(crc32c(all.subspan(split), crc32c(all.first(split))), whole) << split;
        EXPECT_EQ(crc32c_portable(all.subspan(split), crc32c_portable(all.first(split))), whole)
            << split;
    }
}

}  // namespace
}  // namespace glintora
