#include "media/picture_turn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace glintora {
namespace {

using Word = std::uint64_t;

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
        word = word >> 32 | word << 32;
        return (word >> 16 & 0x0000FFFF0000FFFFull) | (word & 0x0000FFFF0000FFFFull) << 16;
    } else {
        return word >> 32 | word << 32;
    }
}

// The lower `bits` of every 2 * `bits` (at most 32) of a word.
constexpr Word low_halves(unsigned bits) {
    Word low = 0;
    for (unsigned at = 0; at < 64; at += 2 * bits) {
        low |= ((Word{1} << bits) - 1) << at;
    }
    return low;
}

// A square block of elements as many rows as a word holds elements, one
// word per row (the first element in the lowest bytes, as memory holds
// them), transposed in place: each step swaps the off-diagonal halves of
// ever smaller sub-blocks.
template <std::size_t Bytes>
void transpose_block(std::array<Word, 8 / Bytes>& rows) {
    constexpr std::size_t kCount = 8 / Bytes;
    for (std::size_t span = kCount / 2; span > 0; span /= 2) {
        const unsigned bits = static_cast<unsigned>(span * Bytes * 8);
        const Word low = low_halves(bits);
        for (std::size_t i = 0; i < kCount; ++i) {
            if ((i & span) != 0) {
                continue;
            }
            const Word a = rows[i];
            const Word b = rows[i + span];
            rows[i] = (a & low) | (b & low) << bits;
            rows[i + span] = (a >> bits & low) | (b & ~low);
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
    const std::uint32_t whole_rows = height - height % kCount;
    const std::uint32_t whole_columns = width - width % kCount;
    std::array<Word, kCount> rows;
    // Blocks are taken a tile at a time, so the target's cache lines are
    // filled whole while they are at hand.
    constexpr std::uint32_t kTile = 64 / Bytes;
    for (std::uint32_t tile_y = 0; tile_y < whole_rows; tile_y += kTile) {
        const std::uint32_t y_end = std::min(tile_y + kTile, whole_rows);
        for (std::uint32_t tile_x = 0; tile_x < whole_columns; tile_x += kTile) {
            const std::uint32_t x_end = std::min(tile_x + kTile, whole_columns);
            for (std::uint32_t y = tile_y; y < y_end; y += kCount) {
                for (std::uint32_t x = tile_x; x < x_end; x += kCount) {
                    // Clockwise the rows are taken bottom up, so each column
                    // of the block reads as the target row runs.
                    for (std::uint32_t i = 0; i < kCount; ++i) {
                        rows[i] = load_word(source(x, clockwise ? y + kCount - 1 - i : y + i));
                    }
                    transpose_block<Bytes>(rows);
                    for (std::uint32_t k = 0; k < kCount; ++k) {
                        // Row k of the block is the source's column x + k.
                        store_word(clockwise ? target(height - y - kCount, x + k)
                                             : target(y, width - 1 - x - k),
                                   rows[k]);
                    }
                }
            }
        }
        for (std::uint32_t y = tile_y; y < y_end; ++y) {
            for (std::uint32_t x = whole_columns; x < width; ++x) {
                std::memcpy(place(x, y), source(x, y), Bytes);
            }
        }
    }
    for (std::uint32_t y = whole_rows; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::memcpy(place(x, y), source(x, y), Bytes);
        }
    }
}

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
