// The application icon: icon group 1 of this program's resources, or a
// drawn red-and-white icon when the resource cannot be loaded.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

namespace glintora::win {

inline constexpr WORD kAppIconResource = 1;

// Icon 1 at the size of the system metric `metric` (at least 16 pixels);
// null when it cannot be loaded.
HICON load_app_icon(int metric);

// The application icon loaded at start-up for the tray: the small resource
// icon, else the drawn icon, else the system's application icon, else null.
// Loaded on the first call and kept (never destroyed) for the process.
HICON startup_icon();

// The drawn icon's 32 x 32 pixels, as bytes blue, green, red, alpha, top row
// first: a red dot in a light ring on transparency.
std::array<std::uint8_t, 32 * 32 * 4> drawn_icon_pixels();

}  // namespace glintora::win
