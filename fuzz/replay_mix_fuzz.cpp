// The disk replay's mix.json reader on arbitrary bytes: never crashes, what
// it accepts writes back the same, and its change time decides a clip's
// re-mix without overflowing wherever the clip starts.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "saving/replay_mix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mix = glintora::parse_replay_mix_json(text);
    if (!mix) {
        return 0;
    }
    const auto again = glintora::parse_replay_mix_json(glintora::replay_mix_json(*mix));
    if (!again || *again != *mix) {
        std::abort();
    }
    for (const std::int64_t first_pts : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0},
                                         std::numeric_limits<std::int64_t>::max()}) {
        (void)glintora::mix_changed_in_clip(mix->changed_at, first_pts);
    }
    return 0;
}
