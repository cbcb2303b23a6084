// The text form of a file-system error, shared by every file operation.
#pragma once

#include <string>

namespace glintora {

// "{description} (os error {code})" for a system error code (errno on
// Linux, a Win32 error code on Windows).
std::string os_error_text(int code);

}  // namespace glintora
