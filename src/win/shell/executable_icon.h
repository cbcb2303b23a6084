// The icon Explorer shows for an executable, as a picture for the Audio
// page's application rows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "media/icon_image.h"

namespace glintora::win {

// The first icon of the file at `path` (an executable's, or the icon the
// shell gives its type) at the image nearest `pixels` a side; nothing when
// the file has none or cannot be read.
std::optional<BgraImage> executable_icon(const std::wstring& path, std::uint32_t pixels);

// An icon's picture: its colour bitmap as 32-bit pixels, taking its
// transparency from the mask where the bitmap has no alpha. Nothing for a
// monochrome icon or one that cannot be read.
std::optional<BgraImage> icon_picture(HICON icon);

}  // namespace glintora::win
