// Which desktop capture runs on Linux: X11 (MIT-SHM) in X11 sessions, the
// ScreenCast portal with PipeWire in Wayland sessions, where X11 sees only
// XWayland's windows. GLINTORA_CAPTURE=x11 or =portal forces either.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "capture/capture.h"

namespace glintora {

enum class DesktopCaptureKind { X11, Portal };

// From the values of GLINTORA_CAPTURE, WAYLAND_DISPLAY and XDG_SESSION_TYPE
// (null when unset).
DesktopCaptureKind choose_desktop_capture(const char* forced, const char* wayland_display,
                                          const char* session_type);

// The same from this process's environment.
DesktopCaptureKind session_desktop_capture();

std::unique_ptr<DesktopCapture> create_x11_desktop_capture();
std::unique_ptr<DesktopCapture> create_portal_desktop_capture();

// Asks the portal to let the user choose the monitor again: the next open of
// every portal capture forgets a refusal and the stored choice.
void request_screencast_choice();

// The size of the monitor the portal last started streaming, if any.
std::optional<std::pair<std::uint32_t, std::uint32_t>> portal_monitor_size();

}  // namespace glintora
