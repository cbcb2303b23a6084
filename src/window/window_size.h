// The main window's sizes at a display scale: computed in single precision
// and truncated, as the window procedure and the first placement both use
// them.
#pragma once

#include <cstdint>

namespace glintora {

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The display scale for a system DPI: dpi / 96.
float dpi_scale(std::uint32_t dpi);

// The scale of one window on its monitor: the window's DPI (0 when it
// cannot be read, as GetDpiForWindow reports a failure), else the system's,
// else 96.
float window_dpi_scale(std::uint32_t window_dpi, std::uint32_t system_dpi);

// `length` times `scale`, truncated toward zero; not-a-number gives 0 and a
// result beyond the 32-bit range gives the nearest 32-bit value.
std::int32_t scaled_length(std::int32_t length, float scale);

// The outer size a new window opens with: 1180 by 760, scaled.
WindowSize initial_window_size(float scale);

// The smallest outer size the user can drag the window to: 860 by 560,
// scaled.
WindowSize minimum_window_size(float scale);

// The web view's bounds for a client area; negative sizes become 0.
WindowSize web_view_bounds(std::int32_t client_width, std::int32_t client_height);

}  // namespace glintora
