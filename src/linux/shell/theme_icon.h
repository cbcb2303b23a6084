// An icon of the desktop's icon theme (GTK's, as the user chose it) as a
// picture, for the Audio page's application rows. Main thread only, with
// GTK initialised on a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/icon_image.h"

namespace glintora {

// The theme's icon `name` drawn `pixels` a side; nothing where GTK has no
// display, the theme has no such icon or it cannot be loaded. `name` must
// be a plain icon name (is_plain_icon_name).
std::optional<BgraImage> theme_icon(const std::string& name, std::uint32_t pixels);

}  // namespace glintora
