// The notification that offers, at start-up, the replay a run that did not
// stop left on disk.
#pragma once

#include <cstdint>

#include "shell/shell_platform.h"

namespace glintora {

inline constexpr const char* kPreviousReplayTitle = "Save the replay from before the crash";

// "{length} of replay were kept from the run that ended unexpectedly. Open
// Glintora's Clips page to save it." A click opens the window.
Notice previous_replay_notice(std::uint32_t seconds);

}  // namespace glintora
