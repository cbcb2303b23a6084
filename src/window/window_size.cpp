/*
 * Turns a DPI into a scale and a scale into window sizes; both window sizes go through
 * scaled_length, so one rule for truncation and range covers them.
 */
#include "window/window_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glintora {

float dpi_scale(std::uint32_t dpi) {
    return static_cast<float>(dpi) / 96.0f;
}

float window_dpi_scale(std::uint32_t window_dpi, std::uint32_t system_dpi) {
    if (window_dpi != 0) {
        return dpi_scale(window_dpi);
    }
    return dpi_scale(system_dpi != 0 ? system_dpi : 96);
}

std::int32_t scaled_length(std::int32_t length, float scale) {
    const float value = static_cast<float>(length) * scale;
    // NaN compares false with both limits below, so it would otherwise reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    // 2^31 is exact in single precision; every float below it truncates
    // into range.
    constexpr float kLimit = 2147483648.0f;
    // Casting an out-of-range float to an integer is undefined behaviour, so both limits are
    // tested before the cast; infinities end here too.
    if (value >= kLimit) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -kLimit) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

WindowSize initial_window_size(float scale) {
    // At 144 DPI the scale is 1.5, which gives 1770 by 1140.
    return {scaled_length(1180, scale), scaled_length(760, scale)};
}

WindowSize minimum_window_size(float scale) {
    return {scaled_length(860, scale), scaled_length(560, scale)};
}

WindowSize web_view_bounds(std::int32_t client_width, std::int32_t client_height) {
    return {std::max(client_width, 0), std::max(client_height, 0)};
}

}  // namespace glintora
