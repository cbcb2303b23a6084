// The hotkeys the General page sets (the main save, each save length and
// "Mark the moment") must all differ: one combination cannot do two things.
#pragma once

#include <optional>
#include <string>

#include "saving/settings.h"

namespace glintora {

// "Alt+F7 is set for both \"Save last 15 s\" and \"Mark the moment\": pick a
// different hotkey for one of them." for the first two that press the same
// keys (however they are spelt); "{text} is not a hotkey …" for a text that
// is none. Nothing when every set hotkey is distinct; "" means none set.
std::optional<std::string> hotkey_conflict(const Config& config);

}  // namespace glintora
