// Decodes base64 text (the standard alphabet, "=" padding) for tests that
// read data: addresses back; stops at the first character outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glintora::test {

inline std::string decode_base64(std::string_view text) {
    constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const auto value = kDigits.find(c);
        if (value == std::string_view::npos) {
            break;
        }
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// The file a "data:image/png;base64," address holds; empty for any other.
inline std::string png_of_data_url(std::string_view url) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    return url.starts_with(kPrefix) ? decode_base64(url.substr(kPrefix.size())) : std::string();
}

}  // namespace glintora::test
