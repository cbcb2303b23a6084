/*
 * Measures clips in units of 100 ns: the note for a short clip compares held time with asked time,
 * and the cut for a fresh replay leaves a snapshot whose span is then its new length.
 */
#include "saving/save_lengths.h"

#include <algorithm>

namespace glintora {
namespace {

constexpr std::int64_t kHnsPerSecond = 10'000'000;

}  // namespace

std::string save_length_text(std::uint32_t seconds) {
    return "Save last " + std::to_string(seconds) + " s";
}

// Asked for 30 s, 29.6 s held passes with the slack, while 12.7 s held gives "Only 12 s".
std::optional<std::string> short_clip_note(std::uint32_t asked_seconds, std::int64_t held_hns) {
    // Half a second of slack: the clip ends a frame before the press.
    if (held_hns + kHnsPerSecond / 2 >= static_cast<std::int64_t>(asked_seconds) * kHnsPerSecond) {
        return std::nullopt;
    }
    const std::int64_t held_seconds = std::max<std::int64_t>(1, held_hns / kHnsPerSecond);
    return "Only " + std::to_string(held_seconds) + " s were recorded: the clip holds all of them.";
}

std::int64_t snapshot_span_hns(const Snapshot& snapshot) {
    if (snapshot.video.empty()) {
        return 0;
    }
    // A pts marks a frame's start, so one frame's duration is added; an fps of 0 counts as 1.
    return snapshot.video.back().pts - snapshot.video.front().pts +
           kHnsPerSecond / std::max<std::int64_t>(snapshot.format.fps, 1);
}

bool start_snapshot_at_or_after(Snapshot& snapshot, std::int64_t not_before) {
    auto& video = snapshot.video;
    const auto start = std::find_if(video.begin(), video.end(), [&](const Packet& packet) {
        return packet.keyframe && packet.pts >= not_before;
    });
    // Returning before the erase leaves the snapshot untouched.
    if (start == video.end()) {
        return false;
    }
    video.erase(video.begin(), start);
    const std::int64_t first = video.front().pts;
    for (SnapshotTrack& track : snapshot.tracks) {
        std::erase_if(track.packets, [&](const Packet& packet) { return packet.pts < first; });
    }
    return true;
}

}  // namespace glintora
