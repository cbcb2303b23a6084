/*
 * Computes the CRC of a byte span by one of two routes that must agree bit for bit: the
 * processor's CRC instruction, chosen at run time, or table lookups. Both routes work on the
 * inverted CRC; the public functions invert on entry and exit, so a returned value can be passed
 * back in to continue, and an empty span returns it unchanged.
 */
#include "base/crc32c.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GLINTORA_CRC32C_SSE42 1
#include <nmmintrin.h>
#endif

namespace glintora {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // reflected

// Eight tables ("slicing by 8"): eight bytes per step without the
// instruction.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_tables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
        }
        // Entry 128 shifts down to 1 in seven steps, and the eighth leaves the polynomial itself,
        // 0x82F63B78.
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::size_t s = 1; s < 8; ++s) {
            // t[s][i] is the effect of byte i followed by s zero bytes.
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
        }
    }
    return t;
}

constexpr CrcTables kTables = make_tables();

std::uint32_t update_portable(std::uint32_t crc, const std::uint8_t* p, std::size_t left) {
    const CrcTables& t = kTables;
    while (left >= 8) {
        // Shifts assemble the word, so the result doesn't depend on the machine's byte order or on
        // alignment.
        const std::uint32_t low = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        // The first byte has seven more after it, hence table 7; the last has none, hence table 0.
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        left -= 8;
    }
    while (left-- > 0) {
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

#ifdef GLINTORA_CRC32C_SSE42
// Compiled for SSE4.2 regardless of the build's flags, so call it only after has_sse42() returns
// true.
__attribute__((target("sse4.2"))) std::uint32_t update_sse42(std::uint32_t crc,
                                                             const std::uint8_t* p,
                                                             std::size_t left) {
    std::uint64_t c = crc;
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);  // little-endian, as the instruction reads it
        c = _mm_crc32_u64(c, word);
        p += 8;
        left -= 8;
    }
    // The instruction leaves the upper 32 bits zero, so nothing is lost here.
    auto c32 = static_cast<std::uint32_t>(c);
    while (left-- > 0) {
        c32 = _mm_crc32_u8(c32, *p++);
    }
    return c32;
}

bool has_sse42() {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#ifdef GLINTORA_CRC32C_SSE42
    if (has_sse42()) {
        return ~update_sse42(~crc, bytes.data(), bytes.size());
    }
#endif
    return crc32c_portable(bytes, crc);
}

std::uint32_t crc32c_portable(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return ~update_portable(~crc, bytes.data(), bytes.size());
}

}  // namespace glintora
