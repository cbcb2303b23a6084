/*
 * Turns a hotkey's text into modifier flags and one virtual-key code. parse_hotkey cuts the text
 * at each plus sign, trims and lower-cases the piece, offers it to modifier_flag and, if that
 * finds nothing, to key_code. Both helpers compare against lower-case names only, so the
 * lower-casing has to come first. One piece that neither helper knows makes the whole text
 * invalid.
 */
#include "page/hotkey.h"

#include <string>

#include "base/unicode_text.h"

namespace glintora {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

std::optional<std::uint32_t> modifier_flag(std::string_view piece) {
    if (piece == "alt")
        return kModAlt;
    if (piece == "ctrl" || piece == "control")
        return kModControl;
    if (piece == "shift")
        return kModShift;
    if (piece == "win" || piece == "windows" || piece == "super")
        return kModWin;
    return std::nullopt;
}

// Keeps two kinds of "no" apart: text that is not of the numbered form, which key_code goes on to
// try as another name, and a numbered key out of range, which ends its search.
struct Numbered {
    bool is_numbered;  // the prefix followed by digits only
    std::optional<std::uint32_t> value;
};

// "{prefix}{digits}" with the digits' value in first..last (leading zeros
// allowed). A prefix followed by anything else is not a numbered key.
Numbered numbered_key(std::string_view piece, std::string_view prefix, std::uint32_t first,
                      std::uint32_t last) {
    if (!piece.starts_with(prefix) || piece.size() == prefix.size()) {
        return {false, std::nullopt};
    }
    std::uint32_t value = 0;
    bool in_range = true;
    for (const char c : piece.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return {false, std::nullopt};
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // With last = 24, "f999" runs 9, then 99 set back to 25, then 259 set back to 25. The loop
        // goes on instead of returning, because a later non-digit still makes the piece not
        // numbered.
        if (value > last) {
            in_range = false;
            value = last + 1;  // stays out of range, never overflows
        }
    }
    if (!in_range || value < first) {
        return {true, std::nullopt};
    }
    return {true, value};
}

// The virtual key a piece names; nothing when it names none, which includes
// numbered keys out of range (f0, f25, num10).
std::optional<std::uint32_t> key_code(std::string_view piece) {
    if (const auto f = numbered_key(piece, "f", 1, 24); f.is_numbered) {
        // f1 gives 112 and f24 gives 135, the Windows codes VK_F1 to VK_F24.
        return f.value ? std::optional<std::uint32_t>(111 + *f.value) : std::nullopt;
    }
    if (const auto num = numbered_key(piece, "num", 0, 9); num.is_numbered) {
        return num.value ? std::optional<std::uint32_t>(96 + *num.value) : std::nullopt;
    }
    // A lone "f" gets this far because numbered_key wants at least one digit. Letters map to their
    // upper-case ASCII code, so "s" gives 0x53.
    if (piece.size() == 1) {
        const char c = piece[0];
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint32_t>(c - 'a' + 'A');
        if (c >= '0' && c <= '9')
            return static_cast<std::uint32_t>(c);
        if (c == '`')
            return 0xC0;
    }
    struct Named {
        std::string_view name;
        std::uint32_t code;
    };
    static constexpr Named kNames[] = {
        {"ins", 0x2D},      {"insert", 0x2D},   {"del", 0x2E},   {"delete", 0x2E},
        {"home", 0x24},     {"end", 0x23},      {"pgup", 0x21},  {"pageup", 0x21},
        {"pgdn", 0x22},     {"pagedown", 0x22}, {"space", 0x20}, {"printscreen", 0x2C},
        {"prtsc", 0x2C},    {"print", 0x2C},    {"pause", 0x13}, {"scrolllock", 0x91},
        {"backtick", 0xC0}, {"tilde", 0xC0},
    };
    for (const auto& named : kNames) {
        if (named.name == piece) {
            return named.code;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey hotkey;
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        const auto plus = text.find('+', start);
        const auto raw = text.substr(start, plus == text.npos ? text.npos : plus - start);
        const std::string piece = ascii_lower(trim_whitespace(raw));
        // Rejects empty text as well as "Ctrl+" and "Ctrl++S", so the plus key cannot be written
        // as itself.
        if (piece.empty()) {
            return std::nullopt;
        }
        // Tried before the have_key test, so modifiers may also follow the key; a repeated one
        // just sets the same bit again.
        if (const auto flag = modifier_flag(piece)) {
            hotkey.modifiers |= *flag;
        } else if (have_key) {
            return std::nullopt;
        } else if (const auto code = key_code(piece)) {
            hotkey.virtual_key = *code;
            have_key = true;
        } else {
            return std::nullopt;
        }
        if (plus == text.npos) {
            break;
        }
        start = plus + 1;
    }
    if (!have_key) {
        return std::nullopt;
    }
    return hotkey;
}

}  // namespace glintora
