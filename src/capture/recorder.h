// The recorder: one run of continuous recording. Starting it creates a fresh
// replay buffer and the shared cells and starts the threads ("video", one
// "audio-capture" per source, "audio-encode"); stopping it sets the stop
// flag and joins them in start order. Saves snapshot its buffer on threads
// of their own.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/aac_encoder.h"
#include "capture/audio_source_status.h"
#include "capture/audio_source_thread.h"
#include "capture/capture_rules.h"
#include "capture/capture_thread.h"
#include "capture/clock.h"
#include "capture/convert.h"
#include "capture/timeline.h"
#include "media/buffer.h"
#include "saving/save_result.h"
#include "saving/settings.h"

namespace glintora {

inline constexpr std::uint32_t kMaxClipSeconds = 300;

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
    // Stores the volumes of the first min(sources in config, sources
    // recorded) sources.
    void set_volumes(const Config& config);
    // Each source's peak since the last call, in settings order.
    std::vector<float> read_levels();
    // Starts a "save" thread for a clip of this run, written to the clips
    // folder of `config`; the outcome goes to `poster`.
    void save(const Config& config, std::shared_ptr<SaveResultPoster> poster);

    std::uint32_t clip_seconds() const { return clip_seconds_; }
    const std::shared_ptr<ReplayBuffer>& buffer() const { return buffer_; }

  private:
    Recorder() = default;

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
};

}  // namespace glintora
