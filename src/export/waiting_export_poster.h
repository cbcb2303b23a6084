// An export poster for callers without a main loop (the command-line tool,
// tests): notifications queue up in order and the caller waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "export/export_thread.h"

namespace glintora {

class WaitingExportPoster final : public ExportNotificationPoster {
  public:
    bool post(std::unique_ptr<ExportNotification> notification) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(notification));
        ready_.notify_all();
        return true;
    }

    // The next notification, waiting as long as it takes.
    std::unique_ptr<ExportNotification> wait() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        return take();
    }

    // The next notification, or null when none arrived within `limit`.
    std::unique_ptr<ExportNotification> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, limit, [&] { return !queue_.empty(); })) {
            return nullptr;
        }
        return take();
    }

  private:
    std::unique_ptr<ExportNotification> take() {
        auto notification = std::move(queue_.front());
        queue_.pop_front();
        return notification;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<ExportNotification>> queue_;
};

}  // namespace glintora
