// A save-result poster for tests: keeps each result and lets the test wait
// for the next one (a minute at most, then an error result).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "save_result.h"

namespace glintora::test {

class WaitingPoster final : public SaveResultPoster {
  public:
    bool post(std::unique_ptr<SaveResult> result) override {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
        ready_.notify_all();
        return true;
    }

    std::unique_ptr<SaveResult> wait() {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(60), [&] { return !results_.empty(); });
        if (results_.empty()) {
            return std::make_unique<SaveResult>(Error{"no save result within 60 s"});
        }
        auto result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<SaveResult>> results_;
};

}  // namespace glintora::test
