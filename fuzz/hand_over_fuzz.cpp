// The bytes a second start hands to the running instance: any bytes decode
// to valid UTF-8 text, and that text survives being sent again unchanged;
// a save length read from it is one that is sent in the same words.
// The same bytes as the running instance's report on a save: read without
// fault, and a report that reads is made again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode_text.h"
#include "shell/hand_over.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = glintora::decode_utf16_hand_over(data, size);
    if (!glintora::is_valid_utf8(text)) {
        std::abort();
    }
    const std::u16string units = glintora::encode_utf16_hand_over(text);
    if (glintora::decode_utf16_hand_over(units.data(), units.size() * sizeof(char16_t)) != text) {
        std::abort();
    }
    if (const auto seconds = glintora::save_seconds_from_hand_over(text)) {
        if (*seconds == 0 || glintora::save_hand_over_text(*seconds) != text) {
            std::abort();
        }
    }
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (const auto outcome = glintora::parse_save_outcome(raw)) {
        const glintora::SaveResult result =
            outcome->saved ? glintora::SaveResult(glintora::path_from_utf8(outcome->detail))
                           : glintora::SaveResult(glintora::Error{outcome->detail});
        if (glintora::save_outcome_text(result) != raw) {
            std::abort();
        }
    }
    return 0;
}
