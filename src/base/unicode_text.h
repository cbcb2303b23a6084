// UTF-8 helpers shared by file naming and the settings: decoding with
// replacement, Unicode white space, and UTF-8 <-> path conversion (paths are
// UTF-16 on Windows, where the narrow path constructor would use the ANSI
// code page).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace glintora {

// Decodes UTF-8; every invalid or truncated sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
std::u32string_view trim_whitespace(std::u32string_view text);
std::string trim_whitespace(std::string_view text);

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace glintora
