// The saves besides the main one: "save the last N seconds" from the same
// buffer, how they read in menus, the note a clip gets when less was
// recorded than asked, and where a fresh replay starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/buffer.h"

namespace glintora {

// "Save last 30 s"
std::string save_length_text(std::uint32_t seconds);

// For a save of `asked_seconds` that holds `held_hns`: "Only 12 s were
// recorded: the clip holds all of them." when the buffer had less than
// asked (a keyframe's cut never makes a clip shorter), nothing otherwise.
std::optional<std::string> short_clip_note(std::uint32_t asked_seconds, std::int64_t held_hns);

// The length of the snapshot's picture: first frame to the end of the last.
std::int64_t snapshot_span_hns(const Snapshot& snapshot);

// A fresh replay after a save: the snapshot starts at its first keyframe at
// or after `not_before` (where the last save ended), so saves never share
// a frame; sound before that frame goes too. False when nothing is left.
bool start_snapshot_at_or_after(Snapshot& snapshot, std::int64_t not_before);

}  // namespace glintora
