// Which sources were in the mixed track, and when that last changed, kept
// beside a disk replay's segments in "mix.json": a replay saved after a
// crash then says in its sidecar what a save at the time would have said.
// The file is small and replaced whole (never half written); it is written
// when a recording starts and whenever a source joins or leaves the mix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glintora {

struct ReplayMix {
    // Per source in track order, whether it is in the mixed track; missing
    // entries count as in it.
    std::vector<bool> sources_in_mix;
    // When a source last joined or left the mix (recorder clock), if ever.
    std::optional<std::int64_t> changed_at;

    bool operator==(const ReplayMix&) const = default;
};

// Whether source `index` (track order, from 0) was in the mixed track.
bool source_in_mix(const std::vector<bool>& sources_in_mix, std::size_t index);
// Whether the mix choice changed after `first_pts`, a clip's first frame.
// The mixer works half a second behind, so a change just before the clip
// counts too: needlessly re-mixing loses nothing, copying a mix of two
// choices would.
bool mix_changed_in_clip(std::optional<std::int64_t> changed_at, std::int64_t first_pts);

inline constexpr std::string_view kReplayMixName = "mix.json";
inline constexpr std::uint64_t kReplayMixVersion = 1;
// Far beyond what the sources of a recording take: anything larger is not
// ours and is not read.
inline constexpr std::uint64_t kMaxReplayMixBytes = 65'536;

// The file's text: ordered keys, two-space indentation.
std::string replay_mix_json(const ReplayMix& mix);

// The choice from the file's text, or why it is not one (malformed, or a
// version this program does not know).
Result<ReplayMix> parse_replay_mix_json(std::string_view text);

// Replaces mix.json in `folder` (owner-only) and makes the name durable.
Status write_replay_mix(const std::filesystem::path& folder, const ReplayMix& mix);

// mix.json from `folder`, not following a link; `missing` (when given) is
// set when there is none.
Result<ReplayMix> read_replay_mix(const std::filesystem::path& folder, bool* missing = nullptr);

}  // namespace glintora
