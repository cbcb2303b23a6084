// Saving a clip from the disk replay: the same MP4 (index first) and
// per-source files as a save from memory, written by streaming pictures and
// sound from the segment files, so the clip is never held in memory. A
// first pass over the records' heads tells where every packet lies and
// sizes the index; memory holds only that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "media/buffer.h"
#include "saving/disk_replay.h"
#include "saving/disk_space.h"
#include "saving/replay_index.h"
#include "saving/replay_mix.h"
#include "saving/save.h"
#include "saving/save_result.h"

namespace glintora {

struct DiskClipPlan {
    std::filesystem::path clips_dir;
    std::int64_t cut = INT64_MIN;  // the clip starts at the last keyframe at or before it
    // The disk's part ends before this time; the tail (from memory) follows.
    std::int64_t disk_end = INT64_MAX;
    const Snapshot* tail = nullptr;
    std::uint32_t audio_kbps = 192;
    bool all_tracks_in_file = false;
    std::string base_name;        // the clip's name without ".mp4"
    bool default_folder = false;  // the default clips folder: it must be the user's own
    FreeSpaceQuery free_space;    // empty: the system's answer
    // Which sources were in the mix, and when that changed: the sidecar says so.
    ReplayMix mix;
    // The save it serves, for the clip's details (application, marks, a
    // short save's note); none for the replay from before a crash.
    const SaveRequest* request = nullptr;
};

// Writes the clip; the result is its path once it is on the device. A
// segment that turns out damaged ends the disk's part at its last whole
// packet.
SaveResult write_disk_clip(const ReplayIndex& index, const DiskClipPlan& plan);

// A save of a recorder with a disk replay: nothing when the buffer alone
// holds the asked length (the save from memory does it).
std::optional<SaveResult> write_clip_with_disk(const SaveRequest& request);

// The replay from before a crash, whole, as a clip in `clips_dir`.
SaveResult write_previous_replay(const PreviousReplay& previous,
                                 const std::filesystem::path& clips_dir, bool all_tracks_in_file);

}  // namespace glintora
