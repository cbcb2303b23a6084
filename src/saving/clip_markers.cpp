/*
 * Picks the marks that fall within a clip and makes them relative to its start.
 */
#include "saving/clip_markers.h"

#include <algorithm>

namespace glintora {

std::vector<std::int64_t> markers_in_clip(std::span<const std::int64_t> marks, std::int64_t first,
                                          std::int64_t end) {
    constexpr std::int64_t kHnsPerMs = 10'000;
    std::vector<std::int64_t> inside;
    for (const std::int64_t mark : marks) {
        if (mark >= first && mark <= end) {
            // Units of 100 ns, rounded down: 25,000 after the start gives 2 ms.
            inside.push_back((mark - first) / kHnsPerMs);
        }
    }
    // The marks may come in any order.
    std::sort(inside.begin(), inside.end());
    return inside;
}

}  // namespace glintora
