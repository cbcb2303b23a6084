// A monitor turned on its side: the duplication hands out its picture in
// the panel's own orientation, and the clip is recorded the way the desktop
// is seen, at the rotated size.
#pragma once

#include <cstdint>

#include "capture/capture_rules.h"

namespace glintora {

// How far the desktop is turned, clockwise, from the panel's orientation.
enum class MonitorRotation { Identity, Rotate90, Rotate180, Rotate270 };

// The size the desktop is seen (and recorded) at: the panel's mode size,
// width and height swapped for a quarter turn either way.
constexpr OutputSize rotated_size(std::uint32_t mode_width, std::uint32_t mode_height,
                                  MonitorRotation rotation) {
    if (rotation == MonitorRotation::Rotate90 || rotation == MonitorRotation::Rotate270) {
        return {mode_height, mode_width};
    }
    return {mode_width, mode_height};
}

}  // namespace glintora
