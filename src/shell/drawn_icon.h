// The program's icon drawn from its description: a red recording dot in a
// light ring on transparency. Used where no icon file or resource can be
// loaded, and to generate the icon images of every size.
#pragma once

#include <cstdint>
#include <vector>

namespace glintora {

// `size` x `size` pixels, each stored as blue, green, red, alpha (straight,
// not premultiplied), rows of 4 x size bytes, top row first. At 32 pixels:
// with d the distance of a pixel's centre from the image centre, the dot
// (224, 48, 48) covers d < 10 with opacity 10.5 - d, the ring (240, 240,
// 240) covers 10 <= d < 15 with opacity 15.5 - d; other sizes scale the
// same figure.
std::vector<std::uint8_t> drawn_icon_bgra(int size);

}  // namespace glintora
