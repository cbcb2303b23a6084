// Hotkey texts from arbitrary bytes: parsing never fails loudly, and a valid
// hotkey always has one key and only known modifier flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page/hotkey.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto hotkey = glintora::parse_hotkey(text)) {
        constexpr std::uint32_t kKnown =
            glintora::kModAlt | glintora::kModControl | glintora::kModShift | glintora::kModWin;
        if ((hotkey->modifiers & ~kKnown) != 0 || hotkey->virtual_key == 0 ||
            hotkey->virtual_key > 0xFF || text.empty()) {
            std::abort();
        }
    }
    return 0;
}
