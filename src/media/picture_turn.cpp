#include "media/picture_turn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace glintora {
namespace {

// Square tiles keep a quarter turn's reads and writes within a few cache
// lines each: a whole column of a large picture would miss on every row.
constexpr std::uint32_t kTile = 32;

template <std::size_t Bytes>
void turn_elements(const PlaneView& from, std::uint32_t width, std::uint32_t height,
                   std::uint16_t rotation, const PlaneTarget& to) {
    using Element = std::array<std::uint8_t, Bytes>;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        Element element;
        std::memcpy(element.data(), from.data + y * from.stride + std::size_t{x} * Bytes, Bytes);
        return element;
    };
    const auto put = [&](std::uint32_t x, std::uint32_t y, const Element& element) {
        std::memcpy(to.data + y * to.stride + std::size_t{x} * Bytes, element.data(), Bytes);
    };
    if (rotation == 0) {
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(to.data + y * to.stride, from.data + y * from.stride,
                        std::size_t{width} * Bytes);
        }
        return;
    }
    if (rotation == 180) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                put(width - 1 - x, height - 1 - y, at(x, y));
            }
        }
        return;
    }
    // Walked in the target's order within each tile, so writes run along rows.
    for (std::uint32_t ty = 0; ty < width; ty += kTile) {
        const std::uint32_t y_end = std::min(ty + kTile, width);
        for (std::uint32_t tx = 0; tx < height; tx += kTile) {
            const std::uint32_t x_end = std::min(tx + kTile, height);
            for (std::uint32_t y = ty; y < y_end; ++y) {
                for (std::uint32_t x = tx; x < x_end; ++x) {
                    // 90: target (x, y) is source (y, height - 1 - x);
                    // 270: target (x, y) is source (width - 1 - y, x).
                    put(x, y, rotation == 90 ? at(y, height - 1 - x) : at(width - 1 - y, x));
                }
            }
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
