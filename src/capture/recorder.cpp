/*
 * Runs one recording: a replay buffer filled by a video thread and, when audio sources are
 * configured, by one capture thread per source and a mixer thread that encodes. Starting builds
 * the shared cells and the buffer before the threads, which hold their own copies of the shared
 * pointers and watch one stop flag. Volume, level and status cells carry values between those
 * threads and the caller. Saving leaves the recording running: it gathers the buffer, marks, mix
 * state and press time into a request and hands that on.
 */
#include "capture/recorder.h"

#include <algorithm>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/thread_priority.h"
#include "base/unicode_text.h"
#include "capture/audio/mixer.h"
#include "saving/save.h"

namespace glintora {
namespace {

// The replay buffer's audio side as the mixer sees it.
class BufferAudioSink final : public AudioTrackSink {
  public:
    // Shares ownership, so the buffer stays alive for as long as the mixer holds its sink.
    explicit BufferAudioSink(std::shared_ptr<ReplayBuffer> buffer) : buffer_(std::move(buffer)) {}
    void push_audio(std::size_t track, const std::vector<EncodedOutput>& outputs) override {
        buffer_->push_audio(track, outputs);
    }
    std::vector<std::size_t> audio_packet_counts() override {
        return buffer_->audio_packet_counts();
    }

  private:
    std::shared_ptr<ReplayBuffer> buffer_;
};

}  // namespace

// The match is exact and case-sensitive: "HEVC", an empty string or an unknown name all give H264.
VideoCodec video_codec_from_setting(std::string_view codec) {
    if (codec == "hevc") {
        return VideoCodec::Hevc;
    }
    if (codec == "av1") {
        return VideoCodec::Av1;
    }
    return VideoCodec::H264;
}

// Volume, in_mix and source names are not compared: set_volumes applies the first two to a running
// recorder. The sizes are compared before the loop, which therefore can index both lists. Ids are
// compared by position, so the same sources in another order count as a difference; the recorder's
// per-source lists depend on that order.
bool recording_settings_differ(const Config& before, const Config& after) {
    if (before.monitor != after.monitor || before.clip_seconds != after.clip_seconds ||
        before.fps != after.fps || before.bitrate_kbps != after.bitrate_kbps ||
        before.output_height != after.output_height || before.codec != after.codec ||
        before.audio_bitrate_kbps != after.audio_bitrate_kbps ||
        before.separate_audio_tracks != after.separate_audio_tracks ||
        before.replay_storage != after.replay_storage ||
        before.audio_sources.size() != after.audio_sources.size()) {
        return true;
    }
    for (std::size_t i = 0; i < before.audio_sources.size(); ++i) {
        if (before.audio_sources[i].id != after.audio_sources[i].id) {
            return true;
        }
    }
    return false;
}

std::string recorder_started_log_line(std::uint32_t clip_seconds, std::size_t sources,
                                      bool separate_tracks) {
    return "recorder started: " + std::to_string(clip_seconds) + "s buffer, " +
           std::to_string(sources) +
           " audio source(s), separate tracks in file: " + (separate_tracks ? "true" : "false");
}

// The object exists before its first thread does, so if a later step throws, its destructor stops
// and joins the threads already started. A clock passed in the services is held by plain pointer
// and must outlive those threads.
std::unique_ptr<Recorder> Recorder::start(const Config& config, RecorderServices services) {
    std::unique_ptr<Recorder> recorder(new Recorder());
    Recorder& r = *recorder;
    r.services_ = std::move(services);
    Clock& clock = r.services_.clock != nullptr ? *r.services_.clock : process_clock();
    r.clip_seconds_ = std::min(config.clip_seconds, kMaxClipSeconds);
    r.audio_bitrate_kbps_ = config.audio_bitrate_kbps;
    r.separate_audio_tracks_ = config.separate_audio_tracks;
    r.status_ = std::make_shared<StatusText>("Starting...", r.services_.status_changed);
    r.stop_->store(false);

    std::vector<std::string> names;
    for (const auto& source : config.audio_sources) {
        names.push_back(source.name);
    }
    r.buffer_ = ReplayBuffer::create(r.clip_seconds_, names);
    // Done before any thread starts, so the disk side is in place when the first frames and
    // packets arrive.
    if (config.replay_storage == "disk") {
        r.start_disk_replay(config);
    }

    VideoThreadInputs video;
    video.monitor = config.monitor;
    video.fps = std::max<std::uint32_t>(config.fps, 1);
    video.bitrate_kbps = config.bitrate_kbps;
    video.output_height = config.output_height;
    video.codec = video_codec_from_setting(config.codec);
    video.buffer = r.buffer_;
    video.status = r.status_;
    VideoThreadServices video_services{r.services_.desktop, r.services_.video_encoders,
                                       r.services_.clock};
    // Everything is captured by value, the stop flag as a shared pointer, so the thread body does
    // not reach back into the recorder.
    r.threads_.emplace_back([video, video_services, stop = r.stop_] {
        set_current_thread_name("video");
        run_video_thread(video, video_services, *stop);
    });

    if (!config.audio_sources.empty()) {
        // Read once and given to the mixer and every source timeline, so that all of them count
        // mix frames from the same point. A clock reading of 2 s, 20,000,000 hns, becomes position
        // 96,000.
        const std::int64_t start_position = mix_frames_from_hns(clock.now());
        MixerInputs mixer;
        mixer.sink = std::make_shared<BufferAudioSink>(r.buffer_);
        mixer.start_position = start_position;
        mixer.bitrate_kbps = config.audio_bitrate_kbps;
        mixer.per_source = config.audio_sources.size() >= 2;
        AudioCaptureServices audio_services{r.services_.audio, r.services_.clock,
                                            r.services_.clock_origin};
        // Each pass appends to all four per-source lists, which keeps index i meaning the same
        // source in each of them and in the config.
        for (const auto& source : config.audio_sources) {
            auto timeline = std::make_shared<SourceTimeline>(start_position);
            auto volume = std::make_shared<VolumeCell>(source.volume, source.in_mix);
            auto level = std::make_shared<LevelCell>();
            auto status = std::make_shared<SourceStatusCell>(r.services_.status_changed);
            r.volumes_.push_back(volume);
            r.levels_.push_back(level);
            r.source_status_.push_back(status);
            r.source_names_.push_back(source.name);
            mixer.sources.push_back(MixerSource{timeline, volume});
            AudioCaptureInputs inputs{source.id, source.name, timeline, level, status};
            r.threads_.emplace_back([inputs, audio_services, stop = r.stop_] {
                set_current_thread_name("audio-capture");
                run_audio_capture(inputs, audio_services, *stop);
            });
        }
        r.threads_.emplace_back(
            [mixer, factory = r.services_.aac_encoders, clock_ptr = &clock, stop = r.stop_] {
                set_current_thread_name("audio-encode");
                const ThreadPriorityBoost priority = boost_current_thread_priority();
                log_line("audio encoder: thread priority " + priority.description());
                run_audio_mixer(mixer, *clock_ptr, *stop, factory);
            });
    }
    log_line(recorder_started_log_line(r.clip_seconds_, config.audio_sources.size(),
                                       r.separate_audio_tracks_));
    return recorder;
}

Recorder::~Recorder() {
    stop();
}

// The flag is set before the first join, so all threads wind down together. The disk replay stops
// only after they have ended, when they can add nothing more. The destructor calls this again
// after an explicit stop; the thread list is empty by then, but the disk replay's stop runs a
// second time.
void Recorder::stop() {
    stop_->store(true);
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
    if (disk_) {
        disk_->stop();
    }
}

double Recorder::sustained_fps() const {
    return status_->sustained_fps();
}

std::string Recorder::status_text() const {
    std::string text = status_->get();
    // A running disk replay supplies its current note; without one, the note kept in the recorder
    // is shown.
    const std::string note = disk_ ? disk_->note() : disk_note_;
    if (!note.empty()) {
        text += " - " + note;
    }
    return text + unavailable_sources_suffix(source_names_, audio_source_conditions());
}

std::vector<SourceCondition> Recorder::audio_source_conditions() const {
    std::vector<SourceCondition> conditions;
    conditions.reserve(source_status_.size());
    for (const auto& cell : source_status_) {
        conditions.push_back(cell->get());
    }
    return conditions;
}

void Recorder::set_volumes(const Config& config) {
    // Sources are matched by position, and the smaller count keeps a config with more or fewer
    // sources from indexing past either list.
    const std::size_t count = std::min(config.audio_sources.size(), volumes_.size());
    bool mix_changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        volumes_[i]->store(config.audio_sources[i].volume);
        // Only a source entering or leaving the mix counts as a mix change; a new volume alone
        // does not move the change time.
        if (volumes_[i]->in_mix() != config.audio_sources[i].in_mix) {
            volumes_[i]->store_in_mix(config.audio_sources[i].in_mix);
            mix_changed_at_->store(now());
            mix_changed = true;
        }
    }
    if (mix_changed && disk_) {
        // Kept with the disk replay, for a save of it after a crash.
        ReplayMix mix;
        for (const auto& volume : volumes_) {
            mix.sources_in_mix.push_back(volume->in_mix());
        }
        mix.changed_at = mix_changed_at_->load();
        disk_->mix_changed(std::move(mix));
    }
}

std::vector<float> Recorder::read_levels() {
    return glintora::read_levels(levels_);
}

std::int64_t Recorder::now() const {
    return (services_.clock != nullptr ? *services_.clock : process_clock()).now();
}

SaveRequest Recorder::save_request(const Config& config, std::uint32_t seconds) {
    SaveRequest request;
    request.clips_dir = clips_dir(config);
    request.default_folder = trim_whitespace(config.output_dir).empty();
    request.buffer = buffer_;
    request.seconds = seconds;
    request.audio_kbps = audio_bitrate_kbps_;
    request.all_tracks_in_file = separate_audio_tracks_;
    request.disk = disk_;
    // The press time is read before the slower steps below, such as asking for the focused app, so
    // they do not shift the clip's end.
    if (!stop_->load()) {
        // A stopped recorder delivers nothing more: its clip ends with what it has.
        request.press_time = now();
    }
    request.marks = marks_.marks();
    // As chosen now; a clip that spans a change is marked for a re-mix.
    for (const auto& volume : volumes_) {
        request.sources_in_mix.push_back(volume->in_mix());
    }
    // The smallest 64-bit value means "no change yet"; zero could not, since it is a valid clock
    // reading.
    if (const std::int64_t changed = mix_changed_at_->load();
        changed != std::numeric_limits<std::int64_t>::min()) {
        request.mix_changed_at = changed;
    }
    request.naming = config.clip_naming;
    if (config.clip_naming == kNamingApp && services_.focused_app) {
        request.app = services_.focused_app();
    }
    // Must run before last_save_end_ is overwritten below. With saves at 100 s and 130 s, the
    // second gets not_before = 100 s and then stores 130 s; in the reverse order it would start at
    // its own end. The time is stored even with the setting off, so turning it on later works from
    // the latest save.
    if (config.fresh_replay_after_save) {
        const std::int64_t last = last_save_end_->load();
        if (last != std::numeric_limits<std::int64_t>::min()) {
            request.not_before = last;
        }
    }
    request.press_local_time = local_time_now();
    if (request.press_time) {
        last_save_end_->store(*request.press_time);
    }
    return request;
}

void Recorder::save(const Config& config, std::shared_ptr<SaveResultPoster> poster) {
    start_save(save_request(config, clip_seconds_), std::move(poster));
}

void Recorder::save_last(const Config& config, std::uint32_t seconds,
                         std::shared_ptr<SaveResultPoster> poster) {
    // The buffer length is applied last and wins over the minimum: asking for 600 seconds of a
    // 30-second buffer gives 30.
    SaveRequest request =
        save_request(config, std::min(std::max(seconds, kShortestSaveSeconds), clip_seconds_));
    request.length_asked = true;
    start_save(std::move(request), std::move(poster));
}

void Recorder::mark_moment() {
    // The buffer's window sets how long marks are kept: with a 30 s window, a mark at 100 s drops
    // those before 70 s.
    marks_.add(now(), buffer_->window_hns());
    log_line("marked the moment");
}

}  // namespace glintora
