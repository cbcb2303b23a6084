/*
 * Holds at most one recorder and forwards each command to it, answering with an empty or zero
 * value when there is none. restart() fills the slot and stop() empties it, and whether recorder_
 * is null is the only record of which state applies. The services and the poster live here rather
 * than in the recorder, so they carry over from one recorder to the next.
 */
#include "capture/running_recorder.h"

#include <algorithm>
#include <utility>

namespace glintora {

RunningRecorder::RunningRecorder(RecorderServices services,
                                 std::shared_ptr<SaveResultPoster> poster)
    : services_(std::move(services)), poster_(std::move(poster)) {}

RunningRecorder::~RunningRecorder() {
    stop();
}

bool RunningRecorder::running() const {
    return recorder_ != nullptr;
}

// The slot is emptied first, so if Recorder::start throws, no recorder is left and running() is
// false.
void RunningRecorder::restart(const Config& config) {
    stop();
    recorder_ = Recorder::start(config, services_);
    started_ = std::chrono::steady_clock::now();
}

// Does nothing on an empty slot, so restart() and the destructor can call it unconditionally.
void RunningRecorder::stop() {
    if (recorder_) {
        recorder_->stop();
        recorder_.reset();
    }
}

void RunningRecorder::set_volumes(const Config& config) {
    if (recorder_) {
        recorder_->set_volumes(config);
    }
}

std::vector<float> RunningRecorder::read_levels() {
    return recorder_ ? recorder_->read_levels() : std::vector<float>{};
}

double RunningRecorder::sustained_fps() const {
    return recorder_ ? recorder_->sustained_fps() : 0.0;
}

std::vector<SourceCondition> RunningRecorder::source_conditions() const {
    return recorder_ ? recorder_->audio_source_conditions() : std::vector<SourceCondition>{};
}

std::string RunningRecorder::status_text() const {
    return recorder_ ? recorder_->status_text() : std::string();
}

// An estimate from elapsed time, not a look into the buffer. With a 120 s replay, 45 s after the
// start gives 45 and 300 s after it gives 120.
std::uint32_t RunningRecorder::buffered_seconds() const {
    if (!recorder_) {
        return 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(elapsed, 0, recorder_->clip_seconds()));
}

std::uint32_t RunningRecorder::previous_replay_seconds() const {
    const auto previous = recorder_ ? recorder_->previous_replay() : nullptr;
    return previous ? previous->seconds() : 0;
}

void RunningRecorder::save_previous_replay(const Config& config) {
    if (recorder_) {
        recorder_->save_previous_replay(config, poster_);
    }
}

void RunningRecorder::save(const Config& config) {
    save_to(config, poster_);
}

// The poster applies to this one save; poster_ stays the default for the others.
void RunningRecorder::save_to(const Config& config, std::shared_ptr<SaveResultPoster> poster) {
    if (recorder_) {
        recorder_->save(config, std::move(poster));
    }
}

void RunningRecorder::save_last(const Config& config, std::uint32_t seconds) {
    save_last_to(config, seconds, poster_);
}

void RunningRecorder::save_last_to(const Config& config, std::uint32_t seconds,
                                   std::shared_ptr<SaveResultPoster> poster) {
    if (recorder_) {
        recorder_->save_last(config, seconds, std::move(poster));
    }
}

void RunningRecorder::mark_moment() {
    if (recorder_) {
        recorder_->mark_moment();
    }
}

}  // namespace glintora
