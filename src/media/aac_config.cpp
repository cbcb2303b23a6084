/*
 * Reads and writes the few leading bit fields of an AAC decoder config: object type, sample rate
 * and channel layout. Parsing walks the fields in order with a bit reader and gives up as soon as
 * the bytes run out.
 */
#include "media/aac_config.h"

namespace glintora {
namespace {

// Reads the most significant bit of each byte first. `count` may be at most 32, as earlier bits
// would be shifted out of the result.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> read(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= bytes_.size() * 8) {
                return std::nullopt;
            }
            const std::uint8_t byte = bytes_[at_ / 8];
            value = (value << 1) | ((byte >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

constexpr std::uint32_t kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

std::optional<AacConfig> parse_aac_config(std::span<const std::uint8_t> bytes) {
    BitReader bits(bytes);
    AacConfig config;
    auto object_type = bits.read(5);
    if (!object_type) {
        return std::nullopt;
    }
    // The value 31 is an escape: six more bits follow, giving types 32 to 95.
    if (*object_type == 31) {
        const auto extended = bits.read(6);
        if (!extended) {
            return std::nullopt;
        }
        object_type = 32 + *extended;
    }
    config.object_type = static_cast<std::uint8_t>(*object_type);
    const auto rate_index = bits.read(4);
    if (!rate_index) {
        return std::nullopt;
    }
    // Index 15 means the rate itself follows in 24 bits. Indexes 13 and 14 have no table entry and
    // leave the rate at 0.
    if (*rate_index == 15) {
        const auto rate = bits.read(24);
        if (!rate) {
            return std::nullopt;
        }
        config.sample_rate = *rate;
    } else if (*rate_index < std::size(kSampleRates)) {
        config.sample_rate = kSampleRates[*rate_index];
    }
    const auto channel_config = bits.read(4);
    if (!channel_config) {
        return std::nullopt;
    }
    config.channel_config = static_cast<std::uint8_t>(*channel_config);
    if (*channel_config >= 1 && *channel_config <= 6) {
        config.channels = static_cast<std::uint16_t>(*channel_config);
    } else if (*channel_config == 7) {
        config.channels = 8;
    }
    return config;
}

std::vector<std::uint8_t> aac_lc_config(std::uint16_t channels) {
    // Stereo gives 0x1000 | 0x180 | 0x10 = 0x1190, so the bytes are 0x11 0x90. Eight channels are
    // coded as 7, since the field holds a layout number.
    const std::uint16_t channel_config = channels == 8 ? 7 : channels;
    // Object type 2 (5 bits), rate index 3 (4 bits), channels (4 bits).
    const auto value = static_cast<std::uint16_t>((2u << 11) | (3u << 7) | (channel_config << 3));
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

}  // namespace glintora
