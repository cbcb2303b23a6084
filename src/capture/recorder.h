// The recorder: one run of continuous recording. Starting it creates a fresh
// replay buffer and the shared cells and starts the threads ("video", one
// "audio-capture" per source, "audio-encode"); stopping it sets the stop
// flag and joins them in start order. Saves snapshot its buffer on threads
// of their own.
#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio/aac_encoder.h"
#include "capture/audio/audio_source_status.h"
#include "capture/audio/audio_source_thread.h"
#include "capture/audio/convert.h"
#include "capture/audio/timeline.h"
#include "capture/capture_rules.h"
#include "capture/capture_thread.h"
#include "capture/clock.h"
#include "capture/markers.h"
#include "media/buffer.h"
#include "saving/disk_replay.h"
#include "saving/save.h"
#include "saving/save_result.h"
#include "saving/settings.h"

namespace glintora {

inline constexpr std::uint32_t kMaxClipSeconds = kMaxReplaySeconds;

// What the recorder's threads run on: the platform's devices and encoders
// in the program, scripted ones in tests.
struct RecorderServices {
    std::function<std::unique_ptr<DesktopCapture>()> desktop;
    FrameEncoderFactory video_encoders;
    std::function<std::unique_ptr<AudioCapture>()> audio;
    AacEncoderFactory aac_encoders;
    Clock* clock = nullptr;  // null: the process clock
    std::function<std::int64_t()> clock_origin = frame_clock::origin;
    // Called on a recorder thread whenever the status line changes (the
    // program tells the page); empty: nobody is told.
    std::function<void()> status_changed;
    // The focused application's name at a save ("" when unknown); empty:
    // clips are never named after one.
    std::function<std::string()> focused_app;
    // Where a disk replay keeps its segments; empty: replay_cache_folder().
    std::function<std::filesystem::path()> replay_folder;
    // Called on a disk replay's thread once a replay left by a run that
    // did not stop is ready to offer (the program tells the tray and the
    // page); empty: nobody is told.
    std::function<void()> previous_replay_found;
};

// The platform's capture devices and encoders (defined with the capture
// library, so the portable core links without them).
RecorderServices platform_recorder_services();

// "h264", "hevc" or "av1" (anything else: H.264).
VideoCodec video_codec_from_setting(std::string_view codec);

// True when going from `before` to `after` needs a new recorder: the
// settings' own values are compared (not the effective ones), and audio
// sources by their ids only (count, order, values).
bool recording_settings_differ(const Config& before, const Config& after);

// "recorder started: {s}s buffer, {n} audio source(s), separate tracks in file: {bool}".
std::string recorder_started_log_line(std::uint32_t clip_seconds, std::size_t sources,
                                      bool separate_tracks);

class Recorder {
  public:
    // Starts recording with `config`. Fails only on a fatal error (thread
    // creation), which throws.
    static std::unique_ptr<Recorder> start(const Config& config, RecorderServices services);

    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Sets the stop flag and joins every thread (video, capture threads,
    // mixer). Safe to call twice.
    void stop();

    // The video's status, then the audio sources not being recorded.
    std::string status_text() const;
    // Each source's condition, in settings order.
    std::vector<SourceCondition> audio_source_conditions() const;
    // Frames a second the encoder gets through while it drops frames; 0
    // while it keeps up.
    double sustained_fps() const;
    // Stores the volumes and mix choices of the first min(sources in
    // config, sources recorded) sources.
    void set_volumes(const Config& config);
    // Each source's peak since the last call, in settings order.
    std::vector<float> read_levels();
    // Starts a "save" thread for a clip of this run, written to the clips
    // folder of `config`; the outcome goes to `poster`.
    void save(const Config& config, std::shared_ptr<SaveResultPoster> poster);
    // The same for the last `seconds` (at most the replay length).
    void save_last(const Config& config, std::uint32_t seconds,
                   std::shared_ptr<SaveResultPoster> poster);
    // "Mark the moment": the present time goes with the saves that span it.
    void mark_moment();

    std::uint32_t clip_seconds() const { return clip_seconds_; }
    const std::shared_ptr<ReplayBuffer>& buffer() const { return buffer_; }
    // The disk replay, when the replay lives on disk (null otherwise, and
    // when it could not start).
    const std::shared_ptr<DiskReplay>& disk_replay() const { return disk_; }
    // The replay a run that did not stop left on disk, while it is offered.
    std::shared_ptr<PreviousReplay> previous_replay() const;
    // Starts a "save" thread writing that replay as a clip; afterwards it
    // is no longer offered. Nothing happens when there is none.
    void save_previous_replay(const Config& config, std::shared_ptr<SaveResultPoster> poster);

  private:
    Recorder() = default;
    SaveRequest save_request(const Config& config, std::uint32_t seconds);
    std::int64_t now() const;
    // With replay_storage "disk": the disk replay behind the buffer, or the
    // memory replay with a note saying why not.
    void start_disk_replay(const Config& config);

    RecorderServices services_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<VolumeCell>> volumes_;
    std::vector<std::shared_ptr<LevelCell>> levels_;
    std::vector<std::shared_ptr<SourceStatusCell>> source_status_;
    std::vector<std::string> source_names_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ReplayBuffer> buffer_;
    std::shared_ptr<StatusText> status_;
    std::uint32_t clip_seconds_ = 0;
    std::uint32_t audio_bitrate_kbps_ = 0;
    bool separate_audio_tracks_ = false;
    MarkerLog marks_;
    // Where the last save ended, for "Start a fresh replay after saving".
    // When a source last joined or left the mix (min(): never in this run).
    std::shared_ptr<std::atomic<std::int64_t>> mix_changed_at_ =
        std::make_shared<std::atomic<std::int64_t>>(std::numeric_limits<std::int64_t>::min());
    std::shared_ptr<std::atomic<std::int64_t>> last_save_end_ =
        std::make_shared<std::atomic<std::int64_t>>(std::numeric_limits<std::int64_t>::min());
    std::shared_ptr<DiskReplay> disk_;
    std::string disk_note_;  // why the disk replay did not start
};

}  // namespace glintora
