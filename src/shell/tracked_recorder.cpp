/*
 * Keeps count of the saves under way so that a caller can wait until none is left. A save is
 * counted before it starts; its result is then posted to the SaveCounter, which passes it on and
 * lowers the count. When a caller wants the outcome as well, a ReportingPoster stands in front of
 * the counter.
 */
#include "shell/tracked_recorder.h"

#include <utility>

namespace glintora {

void SaveCounter::begin() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void SaveCounter::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (running_ > 0) {
            --running_;
        }
    }
    idle_.notify_all();
}

bool SaveCounter::post(std::unique_ptr<SaveResult> result) {
    // Passed on before the count drops, so a waiter released by this save knows its result has
    // already been handed over.
    const bool posted = poster_->post(std::move(result));
    cancel();  // this save is done
    return posted;
}

void SaveCounter::wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
}

std::size_t SaveCounter::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// recorder_ is built from saves_, so saves_ must stay declared before it in the class: members are
// initialised in declaration order.
TrackedRecorder::TrackedRecorder(RecorderServices services,
                                 std::shared_ptr<SaveResultPoster> poster)
    : saves_(std::make_shared<SaveCounter>(std::move(poster))),
      recorder_(std::move(services), saves_) {}

bool ReportingPoster::post(std::unique_ptr<SaveResult> result) {
    if (result) {
        // Must come before the move below, and runs on the posting thread.
        outcome_(*result);
    }
    return poster_->post(std::move(result));
}

void TrackedRecorder::save_reporting(const Config& config,
                                     std::function<void(const SaveResult&)> outcome) {
    reported_save(std::move(outcome), [&](std::shared_ptr<SaveResultPoster> poster) {
        recorder_.save_to(config, std::move(poster));
    });
}

void TrackedRecorder::save_last_reporting(const Config& config, std::uint32_t seconds,
                                          std::function<void(const SaveResult&)> outcome) {
    reported_save(std::move(outcome), [&](std::shared_ptr<SaveResultPoster> poster) {
        recorder_.save_last_to(config, seconds, std::move(poster));
    });
}

void TrackedRecorder::reported_save(
    std::function<void(const SaveResult&)> outcome,
    const std::function<void(std::shared_ptr<SaveResultPoster>)>& start) {
    if (!recorder_.running()) {
        // No save starts, so nothing is counted or posted; the caller gets its answer before this
        // returns.
        outcome(SaveResult(Error{std::string(kNotRecordingText)}));
        return;
    }
    // Counted first because the save may finish on another thread before start returns. Its cancel
    // would then find 0, and a late begin would leave the count at 1, blocking wait_until_idle for
    // good.
    saves_->begin();
    try {
        start(std::make_shared<ReportingPoster>(saves_, std::move(outcome)));
    } catch (...) {
        saves_->cancel();
        throw;
    }
}

void TrackedRecorder::save(const Config& config) {
    counted_save([&] { recorder_.save(config); });
}

void TrackedRecorder::save_last(const Config& config, std::uint32_t seconds) {
    counted_save([&] { recorder_.save_last(config, seconds); });
}

void TrackedRecorder::counted_save(const std::function<void()>& start) {
    // Without a recording this does nothing at all, whereas reported_save answers with an error.
    if (recorder_.running()) {
        saves_->begin();
        try {
            start();
        } catch (...) {
            saves_->cancel();
            throw;
        }
    }
}

void TrackedRecorder::save_previous_replay(const Config& config) {
    if (recorder_.previous_replay_seconds() > 0) {
        saves_->begin();
        try {
            recorder_.save_previous_replay(config);
        } catch (...) {
            saves_->cancel();
            throw;
        }
    }
}

}  // namespace glintora
