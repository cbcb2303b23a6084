/*
 * Writes and reads the short texts that pass between a second start and the running instance. A
 * save request goes out as a word with an optional count, and the report that comes back is parsed
 * and turned into an exit status and a message. The parsers return nothing for text outside their
 * exact form, and the UTF-16 pair converts texts to and from the units that are sent.
 */
#include "shell/hand_over.h"

#include <cstring>

#include "base/unicode_text.h"
#include "shell/tray_texts.h"

namespace glintora {

std::string save_hand_over_text(std::uint32_t seconds) {
    return std::string(kSaveHandOver) + " " + std::to_string(seconds);
}

std::optional<std::uint32_t> save_seconds_from_hand_over(std::string_view text) {
    const std::string prefix = std::string(kSaveHandOver) + " ";
    // Only the words save_hand_over_text makes: no leading zero.
    if (!text.starts_with(prefix) || text.substr(prefix.size()).starts_with('0')) {
        return std::nullopt;
    }
    return seconds_from_text(text.substr(prefix.size()));
}

std::optional<std::uint32_t> seconds_from_text(std::string_view digits) {
    constexpr std::uint32_t kMost = 86'400;
    // Five digits are enough for 86400 and keep the sum at 99999 or less, so the 32-bit value
    // cannot overflow. Leading zeros pass here: "007" gives 7, while the hand-over form refuses it
    // before calling this.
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
        // Each unit is put together from single bytes, so the data needs no alignment and the
        // host's byte order does not matter.
        const char32_t unit = static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            const char32_t low = static_cast<char32_t>(bytes[2 * i + 2] | (bytes[2 * i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of i
                // skips the second unit, which is now used up.
                text.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only the unpaired unit is replaced. The one after it is read again on its own, so a
        // valid character there survives.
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

namespace {

constexpr std::string_view kSavedWord = "saved ";
constexpr std::string_view kFailedWord = "failed ";

}  // namespace

std::string save_outcome_text(const SaveResult& result) {
    if (result) {
        return std::string(kSavedWord) + path_to_utf8(result.value());
    }
    return std::string(kFailedWord) + result.message();
}

std::optional<SaveOutcome> parse_save_outcome(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    // A "saved " report must name a path, so the bare word is refused; a bare "failed " is
    // accepted with an empty detail.
    if (text.starts_with(kSavedWord) && text.size() > kSavedWord.size()) {
        return SaveOutcome{true, std::string(text.substr(kSavedWord.size()))};
    }
    if (text.starts_with(kFailedWord)) {
        return SaveOutcome{false, std::string(text.substr(kFailedWord.size()))};
    }
    return std::nullopt;
}

SaveHandOverExit save_hand_over_exit(const HandOverAnswer& answer) {
    if (!answer.taken) {
        return {1, std::string(kNoInstanceText)};
    }
    // No report and an unreadable report end alike: both leave the outcome empty and give status 1
    // with the message below.
    const auto outcome = answer.outcome ? parse_save_outcome(*answer.outcome) : std::nullopt;
    if (!outcome) {
        return {1, "Glintora did not say within " + std::to_string(kSaveOutcomeWait.count()) +
                       " s whether the clip was saved."};
    }
    if (outcome->saved) {
        return {0, {}};
    }
    // Messages that already say the clip was not saved stand alone.
    if (outcome->detail.starts_with("Could not save")) {
        return {1, outcome->detail};
    }
    return {1, std::string(kSaveFailedTitle) + ": " + outcome->detail};
}

}  // namespace glintora
