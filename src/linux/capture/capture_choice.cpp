/*
 * Decides between X11 and portal capture and creates the chosen one. A recognised forced value
 * wins, then a non-empty WAYLAND_DISPLAY, then a session type of exactly "wayland"; everything
 * else means X11. The decision itself works on values passed in, so it can be exercised without
 * touching the environment.
 */
#include "linux/capture/capture_choice.h"

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace glintora {

DesktopCaptureKind choose_desktop_capture(const char* forced, const char* wayland_display,
                                          const char* session_type) {
    const std::string_view force = forced != nullptr ? forced : "";
    if (force == "x11") {
        return DesktopCaptureKind::X11;
    }
    if (force == "portal") {
        return DesktopCaptureKind::Portal;
    }
    if (wayland_display != nullptr && *wayland_display != '\0') {
        return DesktopCaptureKind::Portal;
    }
    if (session_type != nullptr && std::string_view(session_type) == "wayland") {
        return DesktopCaptureKind::Portal;
    }
    return DesktopCaptureKind::X11;
}

DesktopCaptureKind session_desktop_capture() {
    return choose_desktop_capture(std::getenv("GLINTORA_CAPTURE"), std::getenv("WAYLAND_DISPLAY"),
                                  std::getenv("XDG_SESSION_TYPE"));
}

std::unique_ptr<DesktopCapture> create_desktop_capture() {
    const char* forced = std::getenv("GLINTORA_CAPTURE");
    // An empty value counts as unset. The comparison is case-sensitive, so "X11" is reported here
    // and then ignored by the choice.
    if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "x11" &&
        std::string_view(forced) != "portal") {
        // Lasts for the whole process, so creating captures repeatedly does not repeat the
        // message.
        static bool told = false;
        if (!told) {
            told = true;
            log_line(std::string("video: GLINTORA_CAPTURE='") + forced +
                     "' is neither 'x11' nor 'portal'; choosing by the session");
        }
    }
    if (session_desktop_capture() == DesktopCaptureKind::Portal) {
        return create_portal_desktop_capture();
    }
    return create_x11_desktop_capture();
}

}  // namespace glintora
