/*
 * Keeps one running count of failed rebuilds, cleared by delivered frames, and turns it into the
 * wait before the next build.
 */
#include "capture/rebuild_policy.h"

#include "capture/capture_rules.h"

namespace glintora {

std::uint32_t RebuildPolicy::after_run(RunEnd end, bool delivered_frames) {
    if (delivered_frames) {
        failures_ = 0;
    }
    if (end == RunEnd::Stopped) {
        return 0;
    }
    if (end == RunEnd::AccessLost && delivered_frames) {
        return 0;
    }
    ++failures_;
    return retry_wait_slices(failures_);
}

}  // namespace glintora
