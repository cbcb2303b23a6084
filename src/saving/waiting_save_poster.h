// A save-result poster for callers without a main loop to post to (the
// command-line tool, tests, harnesses): results queue up in order and the
// caller waits for the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "saving/save_result.h"

namespace glintora {

class WaitingSavePoster final : public SaveResultPoster {
  public:
    bool post(std::unique_ptr<SaveResult> result) override {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
        ready_.notify_all();
        return true;
    }

    // The next result, waiting as long as it takes.
    std::unique_ptr<SaveResult> wait() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !results_.empty(); });
        return take();
    }

    // The next result, or null when none arrived within `limit`.
    std::unique_ptr<SaveResult> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, limit, [&] { return !results_.empty(); })) {
            return nullptr;
        }
        return take();
    }

  private:
    std::unique_ptr<SaveResult> take() {
        auto result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<SaveResult>> results_;
};

}  // namespace glintora
