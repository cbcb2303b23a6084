// The text a second start of the program hands to the running instance:
// "show" brings the main window up, "save" saves a clip as the hotkey does,
// "save {N}" saves the last N seconds, "exit" ends the program as the tray menu's "Exit" does (the
// Windows uninstaller and installer send it before replacing the program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glintora {

inline constexpr std::string_view kShowHandOver = "show";
inline constexpr std::string_view kSaveHandOver = "save";
inline constexpr std::string_view kExitHandOver = "exit";

// "save {N}": the last N seconds (`glintora --save-replay=N`).
std::string save_hand_over_text(std::uint32_t seconds);
// N of a "save {N}" text (N from 1 to 86400, plain decimal digits), if it is one.
std::optional<std::uint32_t> save_seconds_from_hand_over(std::string_view text);

// A count of seconds as typed: 1 to 86400 in plain decimal digits.
std::optional<std::uint32_t> seconds_from_text(std::string_view digits);

// The tag of the Windows hand-over message (WM_COPYDATA's dwData).
inline constexpr std::uintptr_t kHandOverTag = 0x6E3B;

// `size` bytes of UTF-16 code units (little-endian) as UTF-8 text: an odd
// last byte is left out and invalid unit sequences become U+FFFD.
std::string decode_utf16_hand_over(const void* data, std::size_t size);

// The UTF-16 units of `text` (UTF-8) with no terminator, as sent.
std::u16string encode_utf16_hand_over(std::string_view text);

}  // namespace glintora
