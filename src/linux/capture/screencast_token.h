// The ScreenCast portal's restore token, kept in a file beside the settings
// that only its owner can read: with it a later start captures the monitor
// the user chose without asking again.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace glintora::portal {

// "{settings folder}/screencast_token".
std::filesystem::path screencast_token_path();

// The stored token; empty when there is none or the file is unusable (not a
// regular file, too large, not plain text).
std::string read_screencast_token(const std::filesystem::path& path);

// Replaces the stored token (written beside it, then renamed over it, mode
// 0600 from the start).
Status write_screencast_token(const std::filesystem::path& path, const std::string& token);

// Forgets the stored token; a missing file is not an error.
void remove_screencast_token(const std::filesystem::path& path);

}  // namespace glintora::portal
