// The small still picture a clip's card shows: one decoded frame reduced to
// card size and written as a PNG, with code of our own on every platform.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace glintora {

// Pixels as red, green, blue bytes, row after row, no padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The size of a `width` x `height` picture shrunk to fit inside `max_width`
// x `max_height` with its shape kept (never enlarged, at least 1x1).
void fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                std::uint32_t max_height, std::uint32_t& out_width, std::uint32_t& out_height);

// A tightly packed NV12 picture (BT.709, limited range) shrunk to fit inside
// `max_width` x `max_height`, each output pixel the average of the pixels
// it covers. An error when `nv12` is too short for the size.
Result<RgbImage> nv12_to_rgb_fitted(std::span<const std::uint8_t> nv12, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t max_width,
                                    std::uint32_t max_height);

// The image as a PNG file (8-bit RGB). Rows are filtered against the row
// above and runs are coded as repeats, so flat screen areas cost little.
std::string encode_png(const RgbImage& image);

// Red, green, blue and alpha bytes (straight alpha), row after row, as a PNG
// file the same way; empty when `rgba` is shorter than the size says.
std::string encode_png_rgba(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba);

}  // namespace glintora
