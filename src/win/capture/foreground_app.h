// The focused application's name on Windows, for clips named after it: the
// foreground window's process, by its file description (the name Explorer
// shows, "Counter-Strike 2") else its executable's name without ".exe".
#pragma once

#include <string>

namespace glintora::win {

// "" when there is no foreground window or its process cannot be opened
// (an elevated program, a protected one).
std::string foreground_app_name();

// The version resource's FileDescription of the executable at `path`, in
// the first language it lists; "" when it has none.
std::string file_description(const std::wstring& path);

}  // namespace glintora::win
