/*
 * Rotates picture planes clockwise in steps of 90 degrees, copying from one buffer to another.
 * turn_nv12 checks the rotation and target size, then sends the luma plane and the half-size
 * chroma plane through turn_plane, which picks the turn_elements instance for the element's byte
 * count. That function copies rows for 0, reverses a word at a time for 180, and for quarter turns
 * transposes square blocks with move_block and places the leftover edges singly. turn_plane does
 * not check the rotation, so its callers must pass one of the four values.
 */
#include "media/picture_turn.h"

#include <array>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glintora {
namespace {

using Word = std::uint64_t;

// memcpy because a row pointer may have any alignment, which reading through a cast pointer would
// not allow.
Word load_word(const std::uint8_t* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void store_word(std::uint8_t* at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

// A word's elements of `Bytes` each in the opposite order.
template <std::size_t Bytes>
Word reversed_elements(Word word) {
    if constexpr (Bytes == 1) {
        return __builtin_bswap64(word);
    } else if constexpr (Bytes == 2) {
        // Two swaps reverse four elements: A B C D becomes C D A B when the halves change places,
        // then D C B A when neighbours do. The bytes inside an element keep their order, so a
        // chroma pair is not flipped.
        word = word >> 32 | word << 32;
        return (word >> 16 & 0x0000FFFF0000FFFFull) | (word & 0x0000FFFF0000FFFFull) << 16;
    } else {
        return word >> 32 | word << 32;
    }
}

// A block moved from the source rows `in` to the target rows `out`, row k
// of the target being column k of the source, one word each.
template <std::size_t Bytes>
void move_block(const std::array<const std::uint8_t*, 8 / Bytes>& in,
                const std::array<std::uint8_t*, 8 / Bytes>& out) {
#if defined(__SSE2__)
    // SSE2 is in every x86-64 processor: its interleaving instructions
    // transpose a block in a dozen steps (a 1080p picture in a third of
    // the time one element at a time takes).
    if constexpr (Bytes == 1) {
        const auto row = [&](std::size_t i) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[i]));
        };
        // Each round of interleaving doubles the number of rows held side by side: b0 pairs rows 0
        // and 1, c0 holds columns 0 to 3 of rows 0 to 3, and columns[0] holds all of column 0
        // followed by all of column 1.
        const __m128i b0 = _mm_unpacklo_epi8(row(0), row(1));
        const __m128i b1 = _mm_unpacklo_epi8(row(2), row(3));
        const __m128i b2 = _mm_unpacklo_epi8(row(4), row(5));
        const __m128i b3 = _mm_unpacklo_epi8(row(6), row(7));
        const __m128i c0 = _mm_unpacklo_epi16(b0, b1);
        const __m128i c1 = _mm_unpackhi_epi16(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi16(b2, b3);
        const __m128i c3 = _mm_unpackhi_epi16(b2, b3);
        const __m128i columns[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                                    _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
        for (std::size_t k = 0; k < 4; ++k) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k]), columns[k]);
            // The store writes only the low eight bytes, so the odd column is first brought down
            // from the high half.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k + 1]),
                             _mm_unpackhi_epi64(columns[k], columns[k]));
        }
        return;
    } else if constexpr (Bytes == 2) {
        const auto row = [&](std::size_t i) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[i]));
        };
        const __m128i b0 = _mm_unpacklo_epi16(row(0), row(1));
        const __m128i b1 = _mm_unpacklo_epi16(row(2), row(3));
        const __m128i columns[2] = {_mm_unpacklo_epi32(b0, b1), _mm_unpackhi_epi32(b0, b1)};
        for (std::size_t k = 0; k < 2; ++k) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k]), columns[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k + 1]),
                             _mm_unpackhi_epi64(columns[k], columns[k]));
        }
        return;
    }
#endif
    // Elsewhere one element at a time.
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Four-byte elements come here with SSE2 too, as neither branch above takes them; their
        // block is two by two.
        for (std::size_t k = 0; k < out.size(); ++k) {
            std::memcpy(out[k] + i * Bytes, in[i] + k * Bytes, Bytes);
        }
    }
}

template <std::size_t Bytes>
void turn_elements(const PlaneView& from, std::uint32_t width, std::uint32_t height,
                   std::uint16_t rotation, const PlaneTarget& to) {
    constexpr std::uint32_t kCount = 8 / Bytes;  // elements per word
    const auto source = [&](std::uint32_t x, std::uint32_t y) {
        return from.data + y * from.stride + std::size_t{x} * Bytes;
    };
    const auto target = [&](std::uint32_t x, std::uint32_t y) {
        return to.data + y * to.stride + std::size_t{x} * Bytes;
    };
    if (rotation == 0) {
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(target(0, y), source(0, y), std::size_t{width} * Bytes);
        }
        return;
    }
    if (rotation == 180) {
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = target(0, height - 1 - y);
            std::uint32_t x = 0;
            // The word at x lands mirrored at width - x - kCount. With ten one-byte elements,
            // source 0 to 7 fills target 2 to 9, and the loop below puts 8 at 1 and 9 at 0.
            for (; x + kCount <= width; x += kCount) {
                store_word(row + std::size_t{width - x - kCount} * Bytes,
                           reversed_elements<Bytes>(load_word(source(x, y))));
            }
            for (; x < width; ++x) {
                std::memcpy(row + std::size_t{width - 1 - x} * Bytes, source(x, y), Bytes);
            }
        }
        return;
    }
    // A quarter turn: 90 puts source (x, y) at target (height - 1 - y, x),
    // 270 at (y, width - 1 - x). Whole blocks go through a transpose in
    // registers, the ragged edges one element at a time.
    const bool clockwise = rotation == 90;
    const auto place = [&](std::uint32_t x, std::uint32_t y) {
        return clockwise ? target(height - 1 - y, x) : target(y, width - 1 - x);
    };
    // Rounded down to a multiple of kCount. A side shorter than a block gives 0 and leaves
    // everything to the single-element loops.
    const std::uint32_t whole_rows = height - height % kCount;
    const std::uint32_t whole_columns = width - width % kCount;
    std::array<const std::uint8_t*, kCount> in;
    std::array<std::uint8_t*, kCount> out;
    for (std::uint32_t y = 0; y < whole_rows; y += kCount) {
        for (std::uint32_t x = 0; x < whole_columns; x += kCount) {
            // Clockwise the rows are taken bottom up, so each column of the
            // block reads as its target row runs.
            for (std::uint32_t i = 0; i < kCount; ++i) {
                // With height 10, one-byte elements and y = 0, in[0] is source row 7 and the block
                // starts at target column 10 - 0 - 8 = 2, which is where `place` puts row 7.
                in[i] = source(x, clockwise ? y + kCount - 1 - i : y + i);
                // Target row i holds the source's column x + i.
                out[i] =
                    clockwise ? target(height - y - kCount, x + i) : target(y, width - 1 - x - i);
            }
            move_block<Bytes>(in, out);
        }
        // The columns right of the last whole block, for these kCount rows only. The rows from
        // whole_rows down are done across the full width afterwards, so each element is written
        // once.
        for (std::uint32_t i = 0; i < kCount; ++i) {
            for (std::uint32_t x = whole_columns; x < width; ++x) {
                std::memcpy(place(x, y + i), source(x, y + i), Bytes);
            }
        }
    }
    for (std::uint32_t y = whole_rows; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::memcpy(place(x, y), source(x, y), Bytes);
        }
    }
}

// Adding the remainder after halving cannot overflow, even for the largest side; 5 gives 3 and 4
// gives 2.
std::uint32_t half_up(std::uint32_t side) {
    return side / 2 + side % 2;
}

}  // namespace

TurnedSize turned_size(std::uint32_t width, std::uint32_t height, std::uint16_t rotation) {
    if (rotation == 90 || rotation == 270) {
        return {height, width};
    }
    return {width, height};
}

bool is_quarter_turn(std::uint16_t rotation) {
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

void turn_plane(const PlaneView& from, std::uint32_t width, std::uint32_t height,
                std::uint32_t element_bytes, std::uint16_t rotation, const PlaneTarget& to) {
    // The element size becomes a template argument here, so the copies inside the loops have a
    // constant length. Any other size leaves the target untouched.
    switch (element_bytes) {
        case 1:
            turn_elements<1>(from, width, height, rotation, to);
            break;
        case 2:
            turn_elements<2>(from, width, height, rotation, to);
            break;
        case 4:
            turn_elements<4>(from, width, height, rotation, to);
            break;
        default:
            break;
    }
}

Status turn_nv12(const Nv12View& from, std::uint16_t rotation, const Nv12Target& to) {
    if (!is_quarter_turn(rotation)) {
        return Error{"a picture cannot be turned by " + std::to_string(rotation) + " degrees"};
    }
    // turned_size treats an unknown rotation like 0, so the check above has to come first. Both
    // checks stand before the first write.
    const TurnedSize size = turned_size(from.width, from.height, rotation);
    if (to.width != size.width || to.height != size.height) {
        return Error{"a " + std::to_string(from.width) + "x" + std::to_string(from.height) +
                     " picture turned is not " + std::to_string(to.width) + "x" +
                     std::to_string(to.height)};
    }
    turn_plane(from.luma, from.width, from.height, 1, rotation, to.luma);
    turn_plane(from.chroma, half_up(from.width), half_up(from.height), 2, rotation, to.chroma);
    return {};
}

}  // namespace glintora
