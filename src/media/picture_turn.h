// Quarter turns of decoded pictures in memory, as players apply a track's
// display matrix: clockwise by 90, 180 or 270 degrees. Exports write turned
// clips upright with these, so every platform turns the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace glintora {

// The size of a `width` x `height` picture turned by `rotation` (a quarter
// turn swaps the sides).
struct TurnedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
TurnedSize turned_size(std::uint32_t width, std::uint32_t height, std::uint16_t rotation);

// Whether `rotation` is one of the turns this file makes: 0, 90, 180, 270.
bool is_quarter_turn(std::uint16_t rotation);

// One plane of `width` x `height` elements of `element_bytes` each (1 for
// 8-bit luma, 2 for NV12's chroma pairs or 16-bit luma, 4 for P010's
// pairs), rows `stride` bytes apart.
struct PlaneView {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};
struct PlaneTarget {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};

// Writes `from` turned clockwise by `rotation` into `to`, which holds the
// turned size. With a quarter turn the element at column x, row y lands at
// column height - 1 - y, row x. The planes must not overlap.
void turn_plane(const PlaneView& from, std::uint32_t width, std::uint32_t height,
                std::uint32_t element_bytes, std::uint16_t rotation, const PlaneTarget& to);

// An NV12 picture: `width` x `height` luma bytes, then a plane of
// interleaved chroma pairs, one per 2x2 block (an odd side's last block is
// half a block, so the chroma plane is (width + 1) / 2 by (height + 1) / 2).
struct Nv12View {
    PlaneView luma;
    PlaneView chroma;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Nv12Target {
    PlaneTarget luma;
    PlaneTarget chroma;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// `from` turned clockwise by `rotation` into `to`. An error, with nothing
// written, when the rotation is no quarter turn or `to` is not the turned
// size.
Status turn_nv12(const Nv12View& from, std::uint16_t rotation, const Nv12Target& to);

}  // namespace glintora
