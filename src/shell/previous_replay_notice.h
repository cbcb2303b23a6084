// The notification that offers the replay a run that did not stop left on
// disk, once its index is rebuilt after start-up.
#pragma once

#include <cstdint>

#include "shell/shell_platform.h"
#include "shell/state_slot.h"
#include "shell/tracked_recorder.h"

namespace glintora {

inline constexpr const char* kPreviousReplayTitle = "Save the replay from before the crash";

// "{length} of replay were kept from the run that ended unexpectedly. Open
// Glintora's Clips page to save it." A click opens the window.
Notice previous_replay_notice(std::uint32_t seconds);

// Shows that notification when the recorder offers such a replay and it was
// not shown yet in this run (a new recorder offers the same replay again).
void notice_previous_replay(ShellState& state, const RecorderSlot& recorder, TrayIcon& tray);

}  // namespace glintora
