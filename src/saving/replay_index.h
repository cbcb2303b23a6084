// What the disk replay holds, kept in memory while its packets stay on disk:
// per segment file its header, how many bytes of it are whole records, its
// keyframes and the newest video time. It can always be rebuilt by reading
// the segments back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "saving/replay_segment.h"

namespace glintora {

struct IndexedKeyframe {
    std::int64_t pts = 0;
    std::uint64_t record = 0;  // where its record starts in the file
};

struct IndexedSegment {
    std::filesystem::path path;
    SegmentHeader header;
    std::uint64_t length = 0;  // bytes up to the end of the last whole record
    std::int64_t last_video_pts = 0;
    std::vector<IndexedKeyframe> keyframes;  // never empty: a segment starts at one
};

struct ReplayIndex {
    std::vector<IndexedSegment> segments;  // oldest first, one format

    bool empty() const { return segments.empty(); }
    std::int64_t first_pts() const { return segments.front().keyframes.front().pts; }
    std::int64_t last_pts() const { return segments.back().last_video_pts; }
    // From the first keyframe to the newest frame (0 when empty).
    std::int64_t span_hns() const { return empty() ? 0 : last_pts() - first_pts(); }

    // Takes out the segments not needed for the newest `window_hns`: those
    // before the one holding the last keyframe at or before the cut, less
    // one kept for the sound that reached the disk just before it.
    std::vector<IndexedSegment> take_older_than(std::int64_t window_hns);

    struct Start {
        std::size_t segment = 0;
        IndexedKeyframe keyframe;
    };
    // The last keyframe at or before `cut` (else the first one).
    std::optional<Start> start_for(std::int64_t cut) const;
};

// The segment files "*.seg" in `folder`, read back: each checked record by
// record (a closed one only up to its closing record), ordered by sequence.
// Only the newest run of segments with one format is kept; segments that
// hold no whole keyframe are left out. A stop asked for through `stop` ends
// the reading early, with whatever it found by then.
ReplayIndex rebuild_replay_index(const std::filesystem::path& folder, std::stop_token stop = {});

// The file name of segment number `sequence`.
std::filesystem::path segment_file_name(std::uint64_t sequence);

}  // namespace glintora
