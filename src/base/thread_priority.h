// Raises the calling thread's scheduling priority as far as the user is
// allowed, for the threads that must keep pace with the clock (the video
// thread and the encoders it starts, the audio encoder). Implemented per
// platform: a lower nice value within RLIMIT_NICE on Linux, the multimedia
// class scheduler's "Capture" task on Windows. The boost is undone when its
// object goes away, on the same thread.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace glintora {

class ThreadPriorityBoost {
  public:
    ThreadPriorityBoost(std::string description, std::function<void()> undo = {})
        : description_(std::move(description)), undo_(std::move(undo)) {}
    ~ThreadPriorityBoost() {
        if (undo_) {
            undo_();
        }
    }
    ThreadPriorityBoost(const ThreadPriorityBoost&) = delete;
    ThreadPriorityBoost& operator=(const ThreadPriorityBoost&) = delete;

    // What the thread got, for the log: "nice -10", "MMCSS \"Capture\"",
    // or "unchanged (...)" with the reason.
    const std::string& description() const { return description_; }

  private:
    std::string description_;
    std::function<void()> undo_;
};

ThreadPriorityBoost boost_current_thread_priority();

}  // namespace glintora
