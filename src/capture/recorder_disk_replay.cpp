// The recorder's side of the disk replay: starting it behind the buffer,
// falling back to memory, and the replay left by a crash.
#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/unicode_text.h"
#include "capture/recorder.h"
#include "saving/disk_save.h"

namespace glintora {

// Puts a disk replay behind the recorder's buffer and offers the replay an earlier run left there.
// The settings are built from the config and buffer_, which must already exist because its track
// names are read. Only once DiskReplay::start succeeds do clip_seconds_, the buffer's length and
// its tap change, so a failed start leaves the memory replay as it was, with the reason in
// disk_note_. The leftover replay is reached through disk_, so without a disk replay none is
// offered.
void Recorder::start_disk_replay(const Config& config) {
    const std::uint32_t memory_seconds = clip_seconds_;
    DiskReplaySettings settings;
    settings.folder = services_.replay_folder ? services_.replay_folder() : replay_cache_folder();
    settings.clip_seconds = std::min(config.clip_seconds, kMaxDiskClipSeconds);
    settings.video_kbps = config.bitrate_kbps;
    settings.audio_kbps = config.audio_bitrate_kbps;
    settings.track_names = buffer_->track_names();
    for (const auto& source : config.audio_sources) {
        settings.mix.sources_in_mix.push_back(source.in_mix);
    }
    settings.note_changed = services_.status_changed;
    settings.previous_found = services_.previous_replay_found;
    settings.clock_now = [clock = services_.clock] {
        return (clock != nullptr ? *clock : process_clock()).now();
    };
    // The disk replay's own stop leaves the buffer as the replay: it grows
    // back to the memory replay's length, and what is on disk stays saveable.
    settings.failed = [buffer = std::weak_ptr<ReplayBuffer>(buffer_), memory_seconds] {
        // The weak pointer keeps this callback from prolonging the buffer's life; once the buffer
        // is gone there is nothing to grow back.
        if (auto held = buffer.lock()) {
            held->set_clip_seconds(memory_seconds);
        }
    };
    auto started = DiskReplay::start(std::move(settings));
    if (!started) {
        disk_note_ = started.message();
        log_line("disk replay not started: " + disk_note_);
        return;
    }
    disk_ = std::move(started.value());
    clip_seconds_ = std::min(config.clip_seconds, kMaxDiskClipSeconds);
    // From here the buffer holds only a short stretch in memory, while clip_seconds_ reports the
    // longer disk length.
    buffer_->set_clip_seconds(kDiskReplayMemorySeconds);
    buffer_->set_tap(disk_);
    log_line("disk replay: " + std::to_string(clip_seconds_) + " s in " +
             path_to_utf8(disk_->live_folder()));
}

std::shared_ptr<PreviousReplay> Recorder::previous_replay() const {
    return disk_ ? disk_->previous() : nullptr;
}

void Recorder::save_previous_replay(const Config& config,
                                    std::shared_ptr<SaveResultPoster> poster) {
    auto previous = previous_replay();
    if (!previous) {
        return;
    }
    // The detached thread owns copies of all it uses and never touches the recorder, so it may
    // outlive it.
    std::thread([previous, disk = disk_, dir = clips_dir(config),
                 all_tracks = config.separate_audio_tracks, poster = std::move(poster)] {
        set_current_thread_name("save");
        auto result =
            std::make_unique<SaveResult>(write_previous_replay(*previous, dir, all_tracks));
        if (result->ok()) {
            log_line("saved the replay from before the crash: " + path_to_utf8(result->value()));
            // Discarded only after a successful write; a failed save leaves the replay on offer.
            disk->discard_previous();
        } else {
            log_line("save failed: " + result->message());
        }
        (void)poster->post(std::move(result));
    }).detach();
}

}  // namespace glintora
