// parse_aac_config on arbitrary bytes (an MP4 file's AudioSpecificConfig):
// never reads past the input, and its channel count follows the channel
// configuration it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/aac_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto config = glintora::parse_aac_config(std::span<const std::uint8_t>(data, size));
    if (!config) {
        return 0;
    }
    const std::uint8_t layout = config->channel_config;
    const std::uint16_t expected = layout >= 1 && layout <= 6 ? layout : layout == 7 ? 8 : 0;
    if (config->channels != expected || layout > 15) {
        std::abort();
    }
    // The config written for a count reads back as that count.
    if (expected != 0) {
        const auto written = glintora::aac_lc_config(expected);
        const auto back = glintora::parse_aac_config(written);
        if (!back || back->channels != expected || back->sample_rate != 48000 ||
            back->object_type != 2) {
            std::abort();
        }
    }
    return 0;
}
