// The settings file parser on arbitrary bytes: never crashes, and whatever it
// accepts is written back to a file that reads as the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "saving/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = glintora::parse_config_text(text);
    if (!config) {
        return 0;
    }
    auto written = glintora::config_file_text(*config);
    if (!written) {
        std::abort();
    }
    auto again = glintora::parse_config_text(*written);
    if (!again || !(*again == *config)) {
        std::abort();
    }
    return 0;
}
