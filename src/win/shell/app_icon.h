// The application icon: icon group 1 of this program's resources, or a
// drawn red-and-white icon when the resource cannot be loaded.
#pragma once

#include <windows.h>

namespace glintora::win {

inline constexpr WORD kAppIconResource = 1;

// Icon 1 at the size of the system metric `metric` (at least 16 pixels);
// null when it cannot be loaded.
HICON load_app_icon(int metric);

// The 32-pixel icon drawn in memory, for when the resource is missing; null
// when it cannot be made.
HICON drawn_icon();

// The application icon loaded at start-up for the tray: the small resource
// icon, else the drawn icon, else the system's application icon, else null.
// Loaded on the first call and kept (never destroyed) for the process.
HICON startup_icon();

}  // namespace glintora::win
