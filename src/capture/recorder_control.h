// The running recorder as the rest of the program drives it: the page's
// commands, the tray and the hotkey. RunningRecorder implements it; tests
// use scripted fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/audio/audio_source_status.h"
#include "saving/settings.h"

namespace glintora {

// The running recorder.
class RecorderControl {
  public:
    virtual ~RecorderControl() = default;
    virtual bool running() const = 0;
    // Stops the running recorder, if any, and starts one with `config`.
    virtual void restart(const Config& config) = 0;
    // Copies each source's volume and mix choice into the running
    // recorder, by position.
    virtual void set_volumes(const Config& config) = 0;
    // Each source's peak level since the last call; empty without a recorder.
    virtual std::vector<float> read_levels() = 0;
    // The status line; empty without a recorder.
    virtual std::string status_text() const = 0;
    // Whether each audio source is being recorded, in settings order; empty
    // without a recorder.
    virtual std::vector<SourceCondition> source_conditions() const = 0;
    // Frames a second the video encoder gets through while it cannot keep
    // up with the frame rate; 0 while it keeps up or without a recorder.
    virtual double sustained_fps() const { return 0; }
    // Starts saving a clip; nothing happens without a recorder.
    virtual void save(const Config& config) = 0;
    // Starts saving the last `seconds` (5 s up to the replay length).
    virtual void save_last(const Config& config, std::uint32_t seconds) = 0;
    // Marks the present moment for the saves that span it.
    virtual void mark_moment() = 0;
    // About how many seconds a save would hold now: the time recorded since
    // the last start, up to the replay length. 0 without a recorder.
    virtual std::uint32_t buffered_seconds() const { return 0; }
    // The length of the replay a run that did not stop left on disk, while
    // it is offered; 0 otherwise.
    virtual std::uint32_t previous_replay_seconds() const = 0;
    // Starts saving that replay as a clip; nothing happens without one.
    virtual void save_previous_replay(const Config& config) = 0;
};

}  // namespace glintora
