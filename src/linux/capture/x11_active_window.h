// The focused application's name on X11, for clips named after it: the
// window manager's _NET_ACTIVE_WINDOW (EWMH) on the root window, then that
// window's WM_CLASS class (ICCCM), else its _NET_WM_NAME or WM_NAME title.
#pragma once

#include <string>

namespace glintora {

// "" where it cannot be known: no X display, no EWMH window manager, a
// window that went away meanwhile, or a Wayland session (the X server
// there sees only X programs, so its active window may be stale).
std::string focused_app_name();

// The same on the display named `display` ("" for $DISPLAY), whatever the session.
std::string x11_focused_app_name(const char* display);

}  // namespace glintora
