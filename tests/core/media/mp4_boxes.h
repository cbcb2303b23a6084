// Building and walking MP4 boxes in tests, independent of the code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace glintora::test {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `bytes` bytes of value, most significant first. Higher bits are dropped without
// notice: 0x1234 in 2 bytes gives 12 34, while 0x10000 in 2 bytes gives 00 00.
inline void put_be(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline Bytes u16(std::uint64_t v) {
    Bytes b;
    put_be(b, v, 2);
    return b;
}
inline Bytes u32(std::uint64_t v) {
    Bytes b;
    put_be(b, v, 4);
    return b;
}
inline Bytes u64(std::uint64_t v) {
    Bytes b;
    put_be(b, v, 8);
    return b;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The size field counts its own 8 header bytes, so an empty payload gives 8. The type has to be
// four characters long: it is inserted as it is, and the size assumes four.
inline Bytes box(const std::string& type, const Bytes& payload) {
    Bytes out = u32(payload.size() + 8);
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A full box: version, flags, then the payload.
inline Bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags,
                      const Bytes& payload) {
    return box(type,
               join({{version},
                     {static_cast<std::uint8_t>(flags >> 16), static_cast<std::uint8_t>(flags >> 8),
                      static_cast<std::uint8_t>(flags)},
                     payload}));
}

// Reads big-endian with no range check, so at + 3 has to lie inside the span.
inline std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint64_t{read_u32(b, at)} << 32) | read_u32(b, at + 4);
}

struct FoundBox {
    std::string type;
    std::span<const std::uint8_t> whole;
    std::span<const std::uint8_t> payload;
};

// Lists the boxes lying side by side in data, without descending into them. A malformed or cut-off
// box ends the walk, and those before it are still returned. The spans point into data, which must
// outlive them.
inline std::vector<FoundBox> child_boxes(std::span<const std::uint8_t> data) {
    std::vector<FoundBox> out;
    std::size_t pos = 0;
    while (data.size() - pos >= 8) {
        std::uint64_t size = read_u32(data, pos);
        std::size_t header = 8;
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the
        // header 16 bytes.
        if (size == 1) {
            size = read_u64(data, pos + 8);
            header = 16;
        }
        // Keeps pos moving forward and never past the end, so the subtraction in the loop
        // condition cannot wrap.
        if (size < header || size > data.size() - pos) {
            break;
        }
        out.push_back({std::string(reinterpret_cast<const char*>(&data[pos + 4]), 4),
                       data.subspan(pos, size), data.subspan(pos + header, size - header)});
        pos += size;
    }
    return out;
}

// The payload at a path such as "moov/trak#1/mdia/mdhd" (#n: the n-th box of
// that type, from 0). Sample entries are reached with "stsd" + 8 bytes.
inline std::optional<FoundBox> find_box(std::span<const std::uint8_t> data,
                                        const std::string& path) {
    std::stringstream parts(path);
    std::string part;
    std::optional<FoundBox> current;
    std::span<const std::uint8_t> scope = data;
    while (std::getline(parts, part, '/')) {
        int wanted = 0;
        if (const auto hash = part.find('#'); hash != std::string::npos) {
            wanted = std::stoi(part.substr(hash + 1));
            part.resize(hash);
        }
        current.reset();
        for (const auto& child : child_boxes(scope)) {
            // wanted drops only on a matching type, so for "trak#1" the first trak takes it from 1
            // to 0 and the second one is chosen.
            if (child.type == part && wanted-- == 0) {
                current = child;
                break;
            }
        }
        if (!current) {
            return std::nullopt;
        }
        // Only the scope of the next step skips the fixed fields below. The returned box keeps its
        // full payload.
        scope = current->payload;
        if (part == "stsd") {
            scope = scope.subspan(8);
        } else if (part == "dref") {
            scope = scope.subspan(8);
        } else if (part == "avc1" || part == "hvc1" || part == "av01") {
            scope = scope.subspan(78);
        } else if (part == "mp4a") {
            scope = scope.subspan(28);
        }
    }
    return current;
}

inline Bytes bytes_of(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace glintora::test
