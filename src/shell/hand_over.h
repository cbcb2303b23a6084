// The text a second start of the program hands to the running instance:
// "show" brings the main window up, "save" saves a clip as the hotkey does,
// "save {N}" saves the last N seconds, "exit" ends the program as the tray menu's "Exit" does (the
// Windows uninstaller and installer send it before replacing the program).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "saving/save_result.h"

namespace glintora {

inline constexpr std::string_view kShowHandOver = "show";
inline constexpr std::string_view kSaveHandOver = "save";
inline constexpr std::string_view kExitHandOver = "exit";

// "save {N}": the last N seconds (`glintora --save-replay=N`).
std::string save_hand_over_text(std::uint32_t seconds);
// N of a "save {N}" text (N from 1 to 86400, plain decimal digits without a
// leading zero), if it is one.
std::optional<std::uint32_t> save_seconds_from_hand_over(std::string_view text);

// A count of seconds as typed: 1 to 86400 in plain decimal digits.
std::optional<std::uint32_t> seconds_from_text(std::string_view digits);

// The tag of the Windows hand-over message (WM_COPYDATA's dwData).
inline constexpr std::uintptr_t kHandOverTag = 0x6E3B;
// The tag of the running instance's report back to the second start.
inline constexpr std::uintptr_t kHandOverReplyTag = 0x6E3C;

// How long a second start asking for a clip waits for the running
// instance to report how the save went.
inline constexpr std::chrono::seconds kSaveOutcomeWait{15};

// What a second start learns from the running instance.
struct HandOverAnswer {
    bool taken = false;                  // the running instance took the text
    std::optional<std::string> outcome;  // its report, when one was awaited and came
};

// The running instance's answer to a handed-over text, once there is one;
// callable from any thread, at most once. Dropping it uncalled answers
// nothing.
using HandOverReply = std::function<void(std::string outcome)>;

// The report on a handed-over save: "saved {path}" or "failed {message}".
std::string save_outcome_text(const SaveResult& result);

struct SaveOutcome {
    bool saved = false;
    std::string detail;  // the clip's path, or what went wrong

    bool operator==(const SaveOutcome&) const = default;
};

// A report made by save_outcome_text; absent for anything else.
std::optional<SaveOutcome> parse_save_outcome(std::string_view text);

// How a second start that asked for a clip ends: status 0 once the clip
// was reported saved, else 1 with the words for the user.
struct SaveHandOverExit {
    int status = 1;
    std::string message;  // empty for status 0
};
SaveHandOverExit save_hand_over_exit(const HandOverAnswer& answer);

// Answers for a second start that finds no running instance.
inline constexpr std::string_view kNoInstanceText =
    "Glintora is not running: start it first, then --save-replay saves a clip.";

// `size` bytes of UTF-16 code units (little-endian) as UTF-8 text: an odd
// last byte is left out and invalid unit sequences become U+FFFD.
std::string decode_utf16_hand_over(const void* data, std::size_t size);

// The UTF-16 units of `text` (UTF-8) with no terminator, as sent.
std::u16string encode_utf16_hand_over(std::string_view text);

}  // namespace glintora
