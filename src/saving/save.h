// Saving a clip: on a thread of its own, wait for the encoders to deliver
// the last moments, take a snapshot of the replay buffer, write the MP4 (and
// the per-source audio when there are several sources), make it durable and
// hand the outcome to the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/buffer.h"
#include "media/byte_sink.h"
#include "saving/disk_replay.h"
#include "saving/disk_space.h"
#include "saving/filename.h"
#include "saving/replay_mix.h"
#include "saving/save_result.h"

namespace glintora {

struct SaveRequest {
    std::filesystem::path clips_dir;
    std::shared_ptr<ReplayBuffer> buffer;
    std::uint32_t seconds = 0;        // clip length
    std::uint32_t audio_kbps = 192;   // AAC bitrate declared in the file
    bool all_tracks_in_file = false;  // every audio track in the MP4, not only the first
    // The moment the user asked, on the recorder's clock: the clip ends
    // there. Absent: it ends with the newest media after the settle delay.
    std::optional<std::int64_t> press_time;
    // The local time of the press, which names the clip. Absent: the time
    // the file is written.
    std::optional<LocalTime> press_local_time;
    // Where the clip's bytes go on their way to its file: the file itself
    // when empty (tests put a sink in between that fails on purpose).
    std::function<std::unique_ptr<PositionedSink>(PositionedSink& file)> wrap_sink;
    // The free space of the clips folder's disk; empty: the system's answer.
    FreeSpaceQuery free_space;
    // The default clips folder (no folder chosen): it must be the user's own.
    bool default_folder = false;
    // A save of one of the extra lengths: a clip shorter than asked says so.
    bool length_asked = false;
    // A fresh replay: the clip starts no earlier than here (recorder clock).
    std::optional<std::int64_t> not_before;
    // Marked moments (recorder clock); those inside the clip go with it.
    std::vector<std::int64_t> marks;
    // Per source in track order, whether it was in the mixed track; missing
    // entries count as in it.
    std::vector<bool> sources_in_mix;
    // When a source last joined or left the mix (recorder clock), if ever.
    std::optional<std::int64_t> mix_changed_at;
    std::string app;              // the focused application, "" unknown
    std::string naming = "date";  // Config::clip_naming
    // With a disk replay, the clip's older part comes from it and only the
    // newest moments from the buffer.
    std::shared_ptr<DiskReplay> disk{};
};

// The request's mix choice, as replay_mix.h's rules read it.
bool source_in_mix(const SaveRequest& request, std::size_t index);
bool mix_changed_in_clip(const SaveRequest& request, std::int64_t first_pts);

// The clip's details beside it: the focused application, the marks inside
// [first_pts, first_pts + span_hns) and a short save's note. Its failure
// never fails the save.
void save_clip_details(const std::filesystem::path& clip, const SaveRequest& request,
                       std::int64_t first_pts, std::int64_t span_hns);

// Packets of the last moments are still inside the encoders when the user
// asks; this pause lets them reach the buffer.
inline constexpr std::chrono::milliseconds kSaveSettleDelay{650};

// With a press time, a save waits until the video and every audio track hold
// media up to it (the audio encoder runs half a second behind by design, more
// on a busy machine), but never longer than this.
inline constexpr std::chrono::milliseconds kPressWaitLimit{1000};

// Starts a thread named "save" running save_clip; returns at once.
void start_save(SaveRequest request, std::shared_ptr<SaveResultPoster> poster);

// Waits for the media up to the press (or kSaveSettleDelay without one),
// writes the clip, logs "saved {path}" or "save failed: {message}" and posts
// the result.
void save_clip(const SaveRequest& request, SaveResultPoster& poster);

// Everything after the pause: the snapshot, the files and their sync. The
// clip is written under a hidden temporary name and gets its own name only
// once it is complete and on the device; a save that fails leaves nothing
// behind. The result is the clip's path only once the clip is on the device.
SaveResult write_clip(const SaveRequest& request);

}  // namespace glintora
