#include "capture/running_recorder.h"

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

void RunningRecorder::restart(const Config& config) {
    stop();
    recorder_ = Recorder::start(config, services_);
}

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

std::string RunningRecorder::status_text() const {
    return recorder_ ? recorder_->status_text() : std::string();
}

void RunningRecorder::save(const Config& config) {
    if (recorder_) {
        recorder_->save(config, poster_);
    }
}

}  // namespace glintora
