// Marked moments as a saved clip carries them: relative to its first frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace glintora {

// The marks (hns, recorder clock) from `first` (the clip's first frame) up
// to and including `end` (where it stops), as whole milliseconds from
// `first`, ascending.
std::vector<std::int64_t> markers_in_clip(std::span<const std::int64_t> marks, std::int64_t first,
                                          std::int64_t end);

}  // namespace glintora
