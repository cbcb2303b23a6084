/*
 * Checks the way from float samples to stored AAC frames: conversion to 16-bit PCM, block times,
 * encoding and storing per track, and the making of an encoder. No real codec runs. A recording
 * encoder keeps the PCM and times it is given and a recording sink keeps the frames pushed for
 * each track, so a test of encode_and_store can look at both ends of a block's path.
 */
#include "capture/audio/aac_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/capture/audio_fakes.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;

TEST(AacBlockConversion, ClampsScalesByFullScaleAndTruncates) {
    struct Case {
        float sample;
        std::int16_t pcm;
    };
    // Samples are clamped to -1..1, multiplied by 32767 and truncated toward zero: 0.5 gives
    // 16383.5 and so 16383, where rounding would give 16384. The scale is the same on both sides,
    // so -32768 never comes out.
    const Case cases[] = {
        {1.5f, 32767},
        {-1.5f, -32767},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {0.0f, 0},
        {0x1p-16f, 0},
        {-0x1p-16f, 0},
        {1e30f, 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        // A float device can deliver NaN; it must not reach an undefined conversion.
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pcm_from_float(c.sample), c.pcm) << c.sample;
    }
}

TEST(AacBlockConversion, WholeBlocksConvertLikeSingleSamples) {
    // Every edge of the single-sample rule, then a sweep across full scale and
    // beyond, in positions that exercise every lane of a vectorised loop.
    std::vector<float> values = {1.5f,
                                 -1.5f,
                                 1.0f,
                                 -1.0f,
                                 0.5f,
                                 -0.5f,
                                 0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 1e30f,
                                 -1e30f,
                                 std::nextafter(1.0f, 2.0f),
                                 std::nextafter(-1.0f, -2.0f),
                                 1.0f / 32767.0f,
                                 -1.0f / 32767.0f};
    std::array<float, 2 * kAacBlockFrames> samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // After the edge values the sweep rises evenly from about -1.25 to just under 1.25, so it
        // leaves full scale at both ends.
        samples[i] =
            i < values.size() ? values[i] : -1.25f + 2.5f * static_cast<float>(i) / samples.size();
    }
    std::array<std::int16_t, 2 * kAacBlockFrames> pcm;
    pcm_block_from_float(samples, pcm);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The single-sample function is the reference, and the match must be exact, without a
        // tolerance.
        ASSERT_EQ(pcm[i], pcm_from_float(samples[i])) << i << ": " << samples[i];
    }
}

TEST(AacBlockConversion, BlockTimeIsThePositionOnTheClockTruncated) {
    EXPECT_EQ(block_time_hns(48'000), 10'000'000);
    // At 48,000 frames a second and 10,000,000 time steps a second, 1,024 frames last 213,333.3
    // steps. Truncation is toward zero, so the negative position below gives -213,333 and not
    // -213,334.
    EXPECT_EQ(block_time_hns(1'024), 213'333);
    EXPECT_EQ(block_time_hns(0), 0);
    EXPECT_EQ(block_time_hns(-1'024), -213'333);
}

TEST(AacEncodeAndStore, AFailingTrackIsLoggedOnceAndSilencedWhileTheOthersGoOn) {
    test::LogCapture log;
    test::RecordingEncoders made;
    // The encoder made third, which serves track 2, accepts block 0 and refuses from block 1 on.
    made.fail_index = 2;
    made.fail_from = 1;
    const auto factory = made.factory();
    std::vector<AacEncoder> encoders;
    for (int i = 0; i < 3; ++i) {
        auto encoder = make_aac_encoder(factory, 160);
        ASSERT_TRUE(encoder) << encoder.message();
        encoders.push_back(std::move(*encoder));
    }
    EXPECT_THAT(made.bitrates(), ElementsAre(160u, 160u, 160u));

    test::RecordingSink sink(3);
    std::array<float, 2 * kAacBlockFrames> samples{};
    for (std::int64_t block = 0; block < 4; ++block) {
        samples.fill(0.25f * static_cast<float>(block));
        for (std::size_t track = 0; track < encoders.size(); ++track) {
            encode_and_store(encoders[track], 96'000 + block * 1'024, samples, track, sink);
        }
    }

    // Blocks 1 to 3 all come after the failure began, yet only the first refusal is logged.
    EXPECT_THAT(log.lines(), ElementsAre("AAC encode failed on track 2: The encoder refused the "
                                         "sample (0xC00D6D60)"));
    EXPECT_TRUE(encoders[2].failed);
    EXPECT_FALSE(encoders[1].failed);
    EXPECT_EQ(sink.track(0).size(), 4u);
    EXPECT_EQ(sink.track(1).size(), 4u);
    // Only block 0 was encoded before the failure.
    EXPECT_EQ(sink.track(2).size(), 1u);
    // The frames carry the encoder's output times: the blocks' sample times.
    EXPECT_EQ(sink.track(1)[3].pts, block_time_hns(96'000 + 3 * 1'024));
    const auto& blocks = made.blocks(0);
    ASSERT_EQ(blocks.size(), 4u);
    // Frame 96,000 is 2 seconds in, or 20,000,000 steps; block 3 starts at frame 99,072, which is
    // 2.064 seconds.
    EXPECT_EQ(blocks[0].time, 20'000'000);
    EXPECT_EQ(blocks[3].time, 20'640'000);
    // Block 2 was filled with 0.25 * 2 = 0.5, which converts to 16383 in every sample.
    EXPECT_EQ(blocks[2].pcm, std::vector<std::int16_t>(2 * kAacBlockFrames, 16383));
}

TEST(AacEncodeAndStore, NothingIsPushedWhenTheEncoderProducedNothing) {
    // Succeeds with an empty list, which is a different case from an error: the track has not
    // failed, there is just no frame yet.
    class Quiet final : public AacBlockEncoder {
      public:
        Result<std::vector<EncodedOutput>> encode_pcm(
            std::span<const std::int16_t, 2 * kAacBlockFrames>, std::int64_t) override {
            return std::vector<EncodedOutput>{};
        }
    };
    AacEncoder encoder;
    encoder.runner = std::make_unique<Quiet>();
    // If encode_and_store kept old outputs, this frame would be pushed a second time.
    encoder.outputs.push_back({{1}, 5, true});  // left over from an earlier block
    test::RecordingSink sink(1);
    const std::array<float, 2 * kAacBlockFrames> samples{};
    encode_and_store(encoder, 0, samples, 0, sink);
    EXPECT_TRUE(encoder.outputs.empty());
    // The sink is not called at all, not even with an empty list.
    EXPECT_EQ(sink.calls(), 0u);
}

TEST(AacEncoderCreation, AFactoryWithoutAnEncoderIsAnError) {
    // The Result here is a success that holds a null pointer, so checking for an error alone would
    // let it through.
    const AacEncoderFactory none = [](std::uint32_t) -> Result<std::unique_ptr<AacBlockEncoder>> {
        return std::unique_ptr<AacBlockEncoder>();
    };
    EXPECT_EQ(make_aac_encoder(none, 128).message(), "no AAC encoder");
    // A default-constructed factory has no function to call, so it must be caught before the call.
    EXPECT_EQ(make_aac_encoder(AacEncoderFactory(), 128).message(), "no AAC encoder");
    const AacEncoderFactory failing =
        [](std::uint32_t) -> Result<std::unique_ptr<AacBlockEncoder>> {
        return Error{"no AAC encoder (0xC00D36D5)"};
    };
    // The factory's own message comes through unchanged, with its error code.
    EXPECT_EQ(make_aac_encoder(failing, 128).message(), "no AAC encoder (0xC00D36D5)");
}

}  // namespace
}  // namespace glintora
