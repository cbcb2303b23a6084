// Clips named after what was on screen: "{app} {date} {time}" when the user
// picks that naming and the focused application's name is known.
#pragma once

#include <string>
#include <string_view>

#include "saving/filename.h"

namespace glintora {

// An application name is cut to this many characters in a clip's name.
inline constexpr std::size_t kMaxAppNameLength = 60;

// "{app} 2025-01-31 09-05-07" for the naming "app" and a name that stays
// usable once sanitised as a typed name is; else clip_base_name(time).
std::string clip_base_name_for(std::string_view naming, std::string_view app,
                               const LocalTime& time);

}  // namespace glintora
