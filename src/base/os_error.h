// The text form of a file-system error, shared by every file operation.
#pragma once

#include <string>
#include <string_view>

namespace glintora {

// "{description} (os error {code})" for a system error code (errno on
// Linux, a Win32 error code on Windows).
std::string os_error_text(int code);

// True when an error text made by os_error_text says the disk (or the
// user's quota on it) is full.
bool is_disk_full_error(std::string_view error_text);

// True when `error_text` ends with the code part os_error_text gives `code`.
inline bool has_os_error_code(std::string_view error_text, int code) {
    const std::string suffix = "(os error " + std::to_string(code) + ")";
    return error_text.ends_with(suffix);
}

}  // namespace glintora
