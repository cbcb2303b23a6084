// Application icons as the Audio page shows them: a picture of whatever
// size the desktop hands over, fitted into a small square and written as a
// PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace glintora {

// Pixels as blue, green, red and alpha bytes (straight, not premultiplied
// alpha), row after row, top row first, no padding.
struct BgraImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// `image` fitted into a `size` x `size` square, shape kept and centred on
// transparency. Each output pixel is the average of the pixels it covers,
// weighted by their alpha so that transparent pixels lend it no colour; a
// picture smaller than the square is enlarged by repeating its pixels. An
// error for an empty picture, a zero size, or fewer pixels than the size
// says.
Result<BgraImage> fit_icon(const BgraImage& image, std::uint32_t size);

// Icons of older formats carry no alpha (every alpha byte 0) and keep their
// transparency in a separate mask of the same size, in which a pixel that
// is not black is transparent. Such an image takes its alpha from `mask`;
// one with any alpha, or a mask of another size, is left as it is.
void apply_icon_mask(BgraImage& image, const BgraImage& mask);

// The image as an 8-bit RGBA PNG file; empty when the pixels are fewer than
// the size says.
std::string encode_icon_png(const BgraImage& image);

}  // namespace glintora
