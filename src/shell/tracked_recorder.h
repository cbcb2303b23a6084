// The recorder as the shell owns it: the program's RunningRecorder, plus a
// count of saves still being written, so that shutdown can wait for them
// and never leaves a clip half written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "capture/recorder.h"
#include "capture/recorder_control.h"
#include "capture/running_recorder.h"
#include "saving/save_result.h"

namespace glintora {

// What start-up and shutdown do with the recorder beyond the commands.
class RecorderSlot : public RecorderControl {
  public:
    // Stops recording (joins its threads); saves already started go on.
    virtual void stop() = 0;
    // Returns once every save started so far has handed over its result.
    virtual void wait_for_saves() = 0;
    // As save, and `outcome` also gets the result (on the save's thread,
    // before the main thread does); without a recorder it gets an error.
    virtual void save_reporting(const Config& config,
                                std::function<void(const SaveResult&)> outcome) = 0;
    // As save_last, reporting as save_reporting does.
    virtual void save_last_reporting(const Config& config, std::uint32_t seconds,
                                     std::function<void(const SaveResult&)> outcome) = 0;
};

// Hands each result to `outcome` too before passing it on.
class ReportingPoster final : public SaveResultPoster {
  public:
    ReportingPoster(std::shared_ptr<SaveResultPoster> poster,
                    std::function<void(const SaveResult&)> outcome)
        : poster_(std::move(poster)), outcome_(std::move(outcome)) {}
    bool post(std::unique_ptr<SaveResult> result) override;

  private:
    std::shared_ptr<SaveResultPoster> poster_;
    std::function<void(const SaveResult&)> outcome_;
};

// Without a recorder there is nothing to save.
inline constexpr std::string_view kNotRecordingText = "Glintora is not recording";

// Forwards save results and counts the saves that have not posted yet.
class SaveCounter final : public SaveResultPoster {
  public:
    explicit SaveCounter(std::shared_ptr<SaveResultPoster> poster) : poster_(std::move(poster)) {}

    // Called just before a save starts.
    void begin();
    // Undoes begin() for a save that could not start.
    void cancel();
    bool post(std::unique_ptr<SaveResult> result) override;
    void wait_until_idle();
    std::size_t running() const;

  private:
    std::shared_ptr<SaveResultPoster> poster_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

class TrackedRecorder final : public RecorderSlot {
  public:
    // Save results go to `poster` (the main thread's), after the count.
    TrackedRecorder(RecorderServices services, std::shared_ptr<SaveResultPoster> poster);

    bool running() const override { return recorder_.running(); }
    void restart(const Config& config) override { recorder_.restart(config); }
    void set_volumes(const Config& config) override { recorder_.set_volumes(config); }
    std::vector<float> read_levels() override { return recorder_.read_levels(); }
    std::string status_text() const override { return recorder_.status_text(); }
    std::vector<SourceCondition> source_conditions() const override {
        return recorder_.source_conditions();
    }
    void save(const Config& config) override;
    void save_last(const Config& config, std::uint32_t seconds) override;
    void mark_moment() override { recorder_.mark_moment(); }
    void save_reporting(const Config& config,
                        std::function<void(const SaveResult&)> outcome) override;
    void save_last_reporting(const Config& config, std::uint32_t seconds,
                             std::function<void(const SaveResult&)> outcome) override;
    std::uint32_t buffered_seconds() const override { return recorder_.buffered_seconds(); }
    std::uint32_t previous_replay_seconds() const override {
        return recorder_.previous_replay_seconds();
    }
    void save_previous_replay(const Config& config) override;
    void stop() override { recorder_.stop(); }
    void wait_for_saves() override { saves_->wait_until_idle(); }

  private:
    // Counts a save around `start`, which begins it.
    void counted_save(const std::function<void()>& start);
    // As counted_save, `start` getting the poster that also tells `outcome`;
    // without a recorder `outcome` hears so at once.
    void reported_save(std::function<void(const SaveResult&)> outcome,
                       const std::function<void(std::shared_ptr<SaveResultPoster>)>& start);

    std::shared_ptr<SaveCounter> saves_;
    RunningRecorder recorder_;
};

}  // namespace glintora
