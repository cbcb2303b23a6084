#include "shell/hand_over.h"

#include <cstring>

#include "base/unicode_text.h"

namespace glintora {

std::string save_hand_over_text(std::uint32_t seconds) {
    return std::string(kSaveHandOver) + " " + std::to_string(seconds);
}

std::optional<std::uint32_t> save_seconds_from_hand_over(std::string_view text) {
    const std::string prefix = std::string(kSaveHandOver) + " ";
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    return seconds_from_text(text.substr(prefix.size()));
}

std::optional<std::uint32_t> seconds_from_text(std::string_view digits) {
    constexpr std::uint32_t kMost = 86'400;
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > kMost) {
        return std::nullopt;
    }
    return value;
}

std::string decode_utf16_hand_over(const void* data, std::size_t size) {
    const std::size_t count = size / 2;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::u32string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            const char32_t low = static_cast<char32_t>(bytes[2 * i + 2] | (bytes[2 * i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        text.push_back(unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
    }
    return encode_utf8(text);
}

std::u16string encode_utf16_hand_over(std::string_view text) {
    std::u16string units;
    for (const char32_t c : decode_utf8(text)) {
        if (c > 0xFFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

}  // namespace glintora
