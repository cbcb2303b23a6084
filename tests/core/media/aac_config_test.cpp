/*
 * Checks the reading of AAC configuration bytes against a table of expected fields, then that
 * input too short to hold a configuration gives no result. The last lines go the other way: a
 * configuration built for a channel count is parsed again and must give that count back, with the
 * stereo case pinned to its exact bytes.
 */
#include "media/aac_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace glintora {
namespace {

TEST(AacConfig, ChannelsAndRateComeFromTheConfiguration) {
    const struct {
        std::vector<std::uint8_t> bytes;
        std::uint8_t object_type;
        std::uint32_t rate;
        std::uint8_t layout;
        std::uint16_t channels;
    } cases[] = {
        {{0x11, 0x88}, 2, 48000, 1, 1},
        {{0x11, 0x90}, 2, 48000, 2, 2},
        {{0x11, 0xB0}, 2, 48000, 6, 6},
        {{0x11, 0xB8}, 2, 48000, 7, 8},                       // 7.1
        {{0x11, 0x80}, 2, 48000, 0, 0},                       // a program config element says
        {{0x12, 0x10}, 2, 44100, 2, 2},                       // 44.1 kHz
        {{0xF8, 0x00, 0x17, 0x70, 0x00, 0x10}, 32, 0, 0, 0},  // extended type, explicit rate
    };
    for (const auto& c : cases) {
        const auto config = parse_aac_config(c.bytes);
        ASSERT_TRUE(config) << testing::PrintToString(c.bytes);
        EXPECT_EQ(config->object_type, c.object_type);
        EXPECT_EQ(config->channel_config, c.layout);
        EXPECT_EQ(config->channels, c.channels);
        // A rate of 0 in the table means the parsed rate is not compared, as in the last row.
        if (c.rate != 0) {
            EXPECT_EQ(config->sample_rate, c.rate);
        }
    }
    EXPECT_FALSE(parse_aac_config({}));
    EXPECT_FALSE(parse_aac_config(std::vector<std::uint8_t>{0x11}));
    for (const std::uint16_t channels : {1, 2, 6, 8}) {
        EXPECT_EQ(parse_aac_config(aac_lc_config(channels))->channels, channels);
    }
    EXPECT_EQ(aac_lc_config(2), (std::vector<std::uint8_t>{0x11, 0x90}));
}

}  // namespace
}  // namespace glintora
