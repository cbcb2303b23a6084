/*
 * Converts between bytes, UTF-8 text and file-system paths, putting U+FFFD where decoding fails.
 * One decoder reads the UTF-8 input; its callers step forward by the length it reports, and their
 * loops end only because that length is at least 1. On Windows a path passes through UTF-16, with
 * surrogate pairs split and joined here; elsewhere the path's native bytes are used.
 */
#include "base/utf8_text.h"

#include <cstdint>

namespace glintora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Only the Windows branch below calls this, hence maybe_unused. Surrogates are not checked for, so
// the caller has to replace them first. U+20AC takes the three-byte form and gives E2 82 AC.
[[maybe_unused]] void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct Decoded {
    char32_t code_point;  // U+FFFD for an invalid sequence
    std::size_t length;   // bytes consumed (at least 1)
    bool valid;
};

// Decodes one code point at `i`. An invalid sequence consumes only its maximal
// valid prefix, so that the next byte starts a fresh attempt.
Decoded decode_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t need = 0;
    // The range allowed for the next continuation byte. Some leads narrow it for the first one: E0
    // and F0 to refuse overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF
        // end up here.
        return {0xFFFD, 1, false};
    }
    std::size_t k = i + 1;
    for (std::size_t n = 0; n < need; ++n, ++k) {
        if (k >= s.size() || byte(k) < low || byte(k) > high) {
            // The offending byte is not consumed: E2 82 41 fails at the third byte with length 2,
            // and 41 is then decoded as "A".
            return {0xFFFD, k - i, false};
        }
        value = (value << 6) | (byte(k) & 0x3F);
        // A narrowed range applies to the first continuation byte only.
        low = 0x80;
        high = 0xBF;
    }
    return {value, need + 1, true};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Decoded d = decode_at(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
        } else {
            out.append(kReplacement);
        }
        i += d.length;
    }
    return out;
}

std::filesystem::path path_from_utf8_lossy(std::string_view text) {
#ifdef _WIN32
    std::wstring wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_at(text, i);
        const char32_t c = d.code_point;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
        i += d.length;
    }
    return std::filesystem::path(std::move(wide));
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string utf8_from_path_lossy(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(wide[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t next = static_cast<char16_t>(wide[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                // Skips the low half, which the pair has already used up.
                ++i;
                continue;
            }
        }
        // A surrogate that gets this far has no partner, and encoding it would produce invalid
        // UTF-8.
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
#else
    return utf8_lossy(path.native());
#endif
}

}  // namespace glintora
