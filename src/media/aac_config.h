// The AudioSpecificConfig of an AAC track (ISO/IEC 14496-3): what a
// decoder must be told before the first frame, and where a file says how
// many channels its sound has (MP4 sample entries often say 2 whatever
// the sound holds).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace glintora {

struct AacConfig {
    std::uint8_t object_type = 0;     // 2 is AAC-LC
    std::uint32_t sample_rate = 0;    // Hz
    std::uint8_t channel_config = 0;  // 0: described by a program config element
    // The channels of `channel_config` 1 ... 7 (7 is 7.1: eight); 0 for 0
    // and the reserved values.
    std::uint16_t channels = 0;
};

// Reads the fields every config starts with; nothing when the bytes are
// too short for them.
std::optional<AacConfig> parse_aac_config(std::span<const std::uint8_t> bytes);

// The two-byte config of plain AAC-LC at 48 kHz with `channels` (1 ... 6,
// or 8 for 7.1).
std::vector<std::uint8_t> aac_lc_config(std::uint16_t channels);

}  // namespace glintora
