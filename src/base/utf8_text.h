// UTF-8 text at the boundaries where bytes or file-system paths become text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace glintora {

// `bytes` read as UTF-8; every maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path from UTF-8 text (UTF-16 on Windows). Invalid UTF-8 becomes U+FFFD.
std::filesystem::path path_from_utf8_lossy(std::string_view text);

// A path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string utf8_from_path_lossy(const std::filesystem::path& path);

}  // namespace glintora
