// The save hotkey's text form ("Ctrl+Shift+S") and what it stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glintora {

// Modifier flags, with the values RegisterHotKey uses.
inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModControl = 0x2;
inline constexpr std::uint32_t kModShift = 0x4;
inline constexpr std::uint32_t kModWin = 0x8;
// Added to every registration so that holding the keys does not repeat.
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

struct Hotkey {
    std::uint32_t modifiers = 0;    // kMod* flags
    std::uint32_t virtual_key = 0;  // a Windows virtual-key code

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// Pieces joined by "+", each trimmed and compared without regard to ASCII
// case: any number of modifiers (alt, ctrl/control, shift, win/windows/super)
// and exactly one key. Nothing when the text is not a valid hotkey.
std::optional<Hotkey> parse_hotkey(std::string_view text);

}  // namespace glintora
