/*
 * Prepares BGRA icon pictures: fills in missing alpha from a separate mask, scales a picture onto
 * a square canvas, and encodes one as PNG. The functions share no state and pass everything
 * through BgraImage, whose pixel count is checked on entry. A picture that still needs its mask
 * must get it before scaling, because fit_icon weights colour by alpha and turns an image with
 * zero alpha throughout into a blank square.
 */
#include "media/icon_image.h"

#include <algorithm>
#include <cmath>

#include "media/poster_image.h"

namespace glintora {
namespace {

// Widening to size_t before multiplying keeps large dimensions from wrapping in 32 bits. Extra
// bytes past the last pixel are accepted.
bool holds_its_size(const BgraImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() >= std::size_t{image.width} * image.height * 4;
}

}  // namespace

Result<BgraImage> fit_icon(const BgraImage& image, std::uint32_t size) {
    if (size == 0) {
        return Error{"an icon needs a size"};
    }
    if (!holds_its_size(image)) {
        return Error{"the icon's picture is empty or smaller than its size says"};
    }
    // The smaller ratio makes the longer side fill the square: 64x32 into 32 gives 0.5, so 32x16
    // with 8 clear rows above and below.
    const double scale =
        std::min(static_cast<double>(size) / image.width, static_cast<double>(size) / image.height);
    // A very thin picture could round to zero, which would later divide by zero; 1000x1 into 16
    // keeps a height of 1.
    const std::size_t fitted_w = std::clamp<std::size_t>(std::lround(image.width * scale), 1, size);
    const std::size_t fitted_h =
        std::clamp<std::size_t>(std::lround(image.height * scale), 1, size);
    const std::size_t left = (size - fitted_w) / 2;
    const std::size_t top = (size - fitted_h) / 2;
    const std::size_t w = image.width;
    const std::size_t h = image.height;

    BgraImage out;
    out.width = size;
    out.height = size;
    out.pixels.assign(std::size_t{size} * size * 4, 0);
    for (std::size_t oy = 0; oy < fitted_h; ++oy) {
        const std::size_t y0 = oy * h / fitted_h;
        // When enlarging, the source range can be empty; taking at least one pixel keeps count
        // above zero.
        const std::size_t y1 = std::max(y0 + 1, (oy + 1) * h / fitted_h);
        for (std::size_t ox = 0; ox < fitted_w; ++ox) {
            const std::size_t x0 = ox * w / fitted_w;
            const std::size_t x1 = std::max(x0 + 1, (ox + 1) * w / fitted_w);
            std::uint64_t alpha = 0;
            std::uint64_t colour[3] = {0, 0, 0};
            for (std::size_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = image.pixels.data() + (y * w + x0) * 4;
                for (std::size_t x = x0; x < x1; ++x, p += 4) {
                    alpha += p[3];
                    for (int c = 0; c < 3; ++c) {
                        colour[c] += std::uint64_t{p[c]} * p[3];
                    }
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* q = out.pixels.data() + ((top + oy) * size + left + ox) * 4;
            if (alpha == 0) {
                continue;  // wholly transparent: stays 0, 0, 0, 0
            }
            for (int c = 0; c < 3; ++c) {
                // Dividing by summed alpha keeps clear pixels from darkening edges: opaque 255
                // beside a transparent 0 gives colour 255, alpha 128.
                q[c] = static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha);
            }
            q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
    }
    return out;
}

void apply_icon_mask(BgraImage& image, const BgraImage& mask) {
    if (!holds_its_size(image) || !holds_its_size(mask) || mask.width != image.width ||
        mask.height != image.height) {
        return;
    }
    const std::size_t count = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        // A single nonzero alpha means the picture carries its own transparency, so the mask is
        // ignored.
        if (image.pixels[i * 4 + 3] != 0) {
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* m = mask.pixels.data() + i * 4;
        // Black in the mask means opaque and any other colour transparent; the mask's own alpha is
        // not consulted.
        const bool transparent = m[0] != 0 || m[1] != 0 || m[2] != 0;
        image.pixels[i * 4 + 3] = transparent ? 0 : 255;
    }
}

// Swaps blue and red for the RGBA encoder; a picture that fails the size check gives an empty
// string.
std::string encode_icon_png(const BgraImage& image) {
    if (!holds_its_size(image)) {
        return {};
    }
    const std::size_t count = std::size_t{image.width} * image.height;
    std::vector<std::uint8_t> rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        rgba[i * 4 + 0] = image.pixels[i * 4 + 2];
        rgba[i * 4 + 1] = image.pixels[i * 4 + 1];
        rgba[i * 4 + 2] = image.pixels[i * 4 + 0];
        rgba[i * 4 + 3] = image.pixels[i * 4 + 3];
    }
    return encode_png_rgba(image.width, image.height, rgba);
}

}  // namespace glintora
