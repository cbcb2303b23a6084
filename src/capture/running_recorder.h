// The program's one recorder slot: empty before start-up and after exit,
// and replaced as a whole when a recording setting changes. It is what the
// page's commands, the tray and the hotkey talk to.
#pragma once

#include <chrono>
#include <memory>

#include "capture/recorder.h"
#include "capture/recorder_control.h"
#include "saving/save_result.h"

namespace glintora {

class RunningRecorder final : public RecorderControl {
  public:
    // Save results go to `poster`; recorders run on `services`.
    RunningRecorder(RecorderServices services, std::shared_ptr<SaveResultPoster> poster);
    ~RunningRecorder() override;
    RunningRecorder(const RunningRecorder&) = delete;
    RunningRecorder& operator=(const RunningRecorder&) = delete;

    bool running() const override;
    // Stops the current recorder (waiting for its threads) before the new
    // one starts, so two never capture at once. Saves already started keep
    // the old buffer until they are done.
    void restart(const Config& config) override;
    // Stops and forgets the recorder; later saves do nothing.
    void stop();
    void set_volumes(const Config& config) override;
    std::vector<float> read_levels() override;
    std::string status_text() const override;
    std::vector<SourceCondition> source_conditions() const override;
    double sustained_fps() const override;
    void save(const Config& config) override;
    void save_last(const Config& config, std::uint32_t seconds) override;
    void mark_moment() override;
    // As save and save_last, the outcome going to `poster` instead.
    void save_to(const Config& config, std::shared_ptr<SaveResultPoster> poster);
    void save_last_to(const Config& config, std::uint32_t seconds,
                      std::shared_ptr<SaveResultPoster> poster);
    std::uint32_t buffered_seconds() const override;
    std::uint32_t previous_replay_seconds() const override;
    void save_previous_replay(const Config& config) override;

  private:
    RecorderServices services_;
    std::shared_ptr<SaveResultPoster> poster_;
    std::unique_ptr<Recorder> recorder_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace glintora
