// When the video thread builds its pipeline again after a run ended. A lost
// duplication (a UAC prompt, the lock screen, a game switching to or from
// full screen) is rebuilt at once: the clip's hole is only as long as the
// rebuild. Only rebuilds that keep failing back off, and a run that got
// frames to the encoder starts the count again.
#pragma once

#include <cstdint>

namespace glintora {

enum class RunEnd {
    Stopped,     // the recorder stopped the thread
    Failed,      // an error: building or running the pipeline failed
    AccessLost,  // the platform took the duplication away; nothing is wrong
};

class RebuildPolicy {
  public:
    // A run ended as `end`; `delivered_frames` when it encoded at least one
    // frame. Returns how many 50 ms slices to wait before the next build
    // (0: at once). A run that delivered frames clears the failures before
    // its own end is counted; a failed run, or a lost duplication that gave
    // no frame, counts as a failed rebuild: 200 ms for the first three in a
    // row, 2 s for every later one.
    std::uint32_t after_run(RunEnd end, bool delivered_frames);

    // Failed rebuilds in a row so far.
    std::uint32_t consecutive_failures() const { return failures_; }

  private:
    std::uint32_t failures_ = 0;
};

}  // namespace glintora
