/*
 * Converts between UTF-8 and code points, with one strict decoder behind decoding, validation and
 * the trimming of byte strings. decode_one moves its index forward by at least one byte even on
 * bad input, which is what ends the loops that call it. Decoding turns each bad sequence into
 * U+FFFD, while is_valid_utf8 stops at the first one. The path helpers bypass the decoder and
 * leave conversion to the standard library.
 */
#include "base/unicode_text.h"

#include <cstdint>

namespace glintora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One scalar value starting at text[i]; advances i past it. Overlong forms,
// surrogates and values above U+10FFFF are invalid.
bool decode_one(std::string_view text, std::size_t& i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length; C0 AF decodes to 0x2F, below 0x80, and is
    // rejected as overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above: skip just this byte.
        ++i;
        return false;
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
        // The byte that breaks the sequence is not consumed: E2 82 41 yields one bad sequence,
        // then A.
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
            break;
        }
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (k < length) {
        i += k;  // the bytes consumed so far form one bad sequence
        return false;
    }
    // Advance before the range checks, so a complete but forbidden sequence such as ED A0 80
    // counts as one error, not three.
    i += length;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        result.push_back(decode_one(text, i, c) ? c : kReplacement);
    }
    return result;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        if (!decode_one(text, i, c)) {
            return false;
        }
    }
    return true;
}

std::string encode_utf8(std::u32string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = kReplacement;
        }
        if (c < 0x80) {
            result.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (c >> 6)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
            result.push_back(static_cast<char>(0xE0 | (c >> 12)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (c >> 18)));
            result.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return result;
}

bool is_unicode_whitespace(char32_t c) {
    // The range ends at U+200A, so the zero-width space U+200B is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string_view trim_whitespace(std::u32string_view text) {
    while (!text.empty() && is_unicode_whitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_unicode_whitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string trim_whitespace(std::string_view text) {
    const std::u32string decoded = decode_utf8(text);
    const std::u32string_view trimmed = trim_whitespace(std::u32string_view(decoded));
    // Trimming only shortens, so equal sizes mean nothing was removed. Otherwise the text is
    // re-encoded and invalid bytes inside it come out as U+FFFD.
    if (trimmed.size() == decoded.size()) {
        return std::string(text);  // keeps any invalid bytes as they were
    }
    return encode_utf8(trimmed);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // char8_t input makes the path read the bytes as UTF-8 instead of the platform's narrow
    // encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace glintora
