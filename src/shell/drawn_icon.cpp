/*
 * Paints the figure pixel by pixel into one zeroed buffer, so whatever lies outside the ring stays
 * transparent.
 */
#include "shell/drawn_icon.h"

#include <algorithm>
#include <cmath>

namespace glintora {

std::vector<std::uint8_t> drawn_icon_bgra(int size) {
    if (size <= 0) {
        return {};
    }
    // Distances are measured in 32-pixel units so every size draws the same figure.
    const double scale = 32.0 / size;
    const double centre = size / 2.0;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            // The half-pixel shift measures from the pixel's centre: at size 16 the scale is 2, so
            // column 8 gives dx = (8.5 - 8) * 2 = 1.
            const double dx = (c + 0.5 - centre) * scale;
            const double dy = (r + 0.5 - centre) * scale;
            const double d = std::sqrt(dx * dx + dy * dy);
            std::uint8_t red = 0, green = 0, blue = 0;
            double alpha = 0.0;
            if (d < 10.0) {
                red = 224, green = 48, blue = 48;
                // Opaque up to d = 9.5, then fading towards the ring: 9.75 gives 0.75, stored as
                // 191 because the conversion below truncates 191.25.
                alpha = std::clamp(10.5 - d, 0.0, 1.0);
            } else if (d < 15.0) {
                red = 240, green = 240, blue = 240;
                alpha = std::clamp(15.5 - d, 0.0, 1.0);
            }
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(r) * size + c) * 4];
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
            pixel[3] = static_cast<std::uint8_t>(std::clamp(alpha * 255.0, 0.0, 255.0));
        }
    }
    return pixels;
}

}  // namespace glintora
