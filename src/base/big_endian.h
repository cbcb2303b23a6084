// Big-endian integers, the byte order of MP4 boxes, ADTS headers and codec
// configuration records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace glintora::be {

inline std::uint16_t read16(const std::uint8_t* p) {
    // The bytes widen to int before the shift, so 0x12 and 0x34 give 0x1234. The caller guarantees
    // that two bytes are readable.
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t read32(const std::uint8_t* p) {
    // Each byte is made unsigned 32-bit first; as a plain int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint64_t read64(const std::uint8_t* p) {
    // The high half is widened first, because shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t{read32(p)} << 32) | read32(p + 4);
}

// Overwrites bytes that must already exist, whereas the append functions grow the vector.
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // High half first, so 0x12345678 is stored as 12 34 56 78.
    append16(out, static_cast<std::uint16_t>(v >> 16));
    append16(out, static_cast<std::uint16_t>(v));
}
inline void append64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    append32(out, static_cast<std::uint32_t>(v >> 32));
    append32(out, static_cast<std::uint32_t>(v));
}

}  // namespace glintora::be
