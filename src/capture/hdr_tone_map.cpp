#include "capture/hdr_tone_map.h"

#include <algorithm>
#include <cmath>

namespace glintora {

float sdr_white_nits(std::uint32_t sdr_white_level) {
    const std::uint32_t level = sdr_white_level != 0 ? sdr_white_level : kDefaultSdrWhiteLevel;
    return kScRgbReferenceNits * static_cast<float>(level) / 1000.0f;
}

float scrgb_scale(float white_nits) {
    return kScRgbReferenceNits / white_nits;
}

float srgb_encode(float linear) {
    const float x = std::clamp(linear, 0.0f, 1.0f);
    if (x <= 0.0031308f) {
        return 12.92f * x;
    }
    return 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

Rgb sdr_from_scrgb(Rgb scrgb, float scale) {
    // Outside BT.709 (negative) clips to it first, so the scaling below
    // works on what can be shown.
    auto prepare = [scale](float value) {
        return std::isnan(value) ? 0.0f : std::max(value * scale, 0.0f);
    };
    float r = prepare(scrgb.r);
    float g = prepare(scrgb.g);
    float b = prepare(scrgb.b);
    const float peak = std::max({r, g, b});
    auto infinite = [](float value) { return value > kLargestHalf; };
    if (infinite(scrgb.r) || infinite(scrgb.g) || infinite(scrgb.b)) {
        r = infinite(scrgb.r) ? 1.0f : 0.0f;
        g = infinite(scrgb.g) ? 1.0f : 0.0f;
        b = infinite(scrgb.b) ? 1.0f : 0.0f;
    } else if (peak > 1.0f) {
        // Brighter than SDR white: down to white, hue kept.
        r /= peak;
        g /= peak;
        b /= peak;
    }
    return {srgb_encode(r), srgb_encode(g), srgb_encode(b)};
}

}  // namespace glintora
