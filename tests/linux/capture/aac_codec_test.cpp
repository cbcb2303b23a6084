/*
 * Feeds a synthetic 1 kHz stereo tone through the AAC encoder and decoder and checks timing,
 * bitrate and waveform. One test drives the block encoder directly, wraps each encoded frame in a
 * timed sample for the decoder, and compares the decoded floats with the input. The other two use
 * the encoder through its runner, for refusal of wrong sizes and for draining. The sine generator
 * and the block clock supply both the input and the expected timestamps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/audio_codecs.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;

constexpr int kBlocks = 47;  // just over one second at 48 kHz

// A 1 kHz stereo sine at half scale, the right channel at a quarter phase.
std::vector<std::int16_t> sine_pcm(std::size_t frames) {
    // Interleaved left and right, so frame i sits at 2i and 2i + 1.
    std::vector<std::int16_t> pcm(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0;
        pcm[2 * i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(phase)));
        pcm[2 * i + 1] = static_cast<std::int16_t>(std::lround(16384 * std::cos(phase)));
    }
    return pcm;
}

// Start of a block in 100 ns units. Multiplying before dividing keeps the truncation from adding
// up: block 1 is 213,333 and block 3 is exactly 640,000, not 639,999.
std::int64_t block_time(std::int64_t block) {
    return block * 1024 * 10'000'000 / 48000;
}

// Highest normalised correlation between `input` and `decoded` delayed by
// 0 ... 2048 frames (the codec delay is 1024 plus the decoder's), over one
// channel.
double best_correlation(const std::vector<std::int16_t>& input, const std::vector<float>& decoded,
                        int channel, int* delay_out) {
    // Below any real correlation, so the first delay tried also sets the output.
    double best = -1;
    const std::size_t frames = input.size() / 2;
    for (int delay = 0; delay <= 2048; ++delay) {
        double cross = 0, energy_in = 0, energy_out = 0;
        // Leaving out 4096 frames at each end avoids the codec's start and end, and keeps the
        // delayed index inside `decoded`. An input of 8192 frames or fewer would compare nothing
        // and give 0.
        for (std::size_t i = 4096; i + 4096 < frames; ++i) {
            const double a = input[2 * i + static_cast<std::size_t>(channel)] / 32768.0;
            const double b = decoded[2 * (i + static_cast<std::size_t>(delay)) +
                                     static_cast<std::size_t>(channel)];
            cross += a * b;
            energy_in += a * a;
            energy_out += b * b;
        }
        // Dividing by both energies makes the result independent of gain; the tiny term prevents
        // 0/0 on silence. The tone repeats every 48 frames, so delays 48 apart score nearly alike,
        // and the delay is only reported.
        const double correlation = cross / std::sqrt(energy_in * energy_out + 1e-30);
        if (correlation > best) {
            best = correlation;
            *delay_out = delay;
        }
    }
    return best;
}

TEST(AacCodec, ASineSurvivesTheRoundTripWithFrameTimesInBlockSteps) {
    auto encoder = create_aac_block_encoder(192);
    ASSERT_TRUE(encoder.ok()) << encoder.message();
    const auto pcm = sine_pcm(kBlocks * kAacBlockFrames);

    std::vector<EncodedOutput> frames;
    for (int block = 0; block < kBlocks; ++block) {
        std::span<const std::int16_t, 2 * kAacBlockFrames> samples(
            pcm.data() + static_cast<std::size_t>(block) * 2 * kAacBlockFrames,
            2 * kAacBlockFrames);
        auto outputs = (*encoder)->encode_pcm(samples, block_time(block));
        ASSERT_TRUE(outputs.ok()) << outputs.message();
        // A call may return no frame while the encoder is still filling, so the outputs are
        // gathered rather than paired with blocks.
        for (auto& output : *outputs) {
            frames.push_back(std::move(output));
        }
    }
    // One frame per block, less the encoder's delay; each stamped with the
    // time of its block: 213,333 hns steps (the truncated 1024/48000 s).
    ASSERT_GE(frames.size(), static_cast<std::size_t>(kBlocks - 2));
    std::size_t total_bytes = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].pts, block_time(static_cast<std::int64_t>(k))) << "frame " << k;
        EXPECT_GE(frames[k].data.size(), 1u);
        EXPECT_NE(frames[k].data[0], 0xFF) << "raw frames, no ADTS header";
        total_bytes += frames[k].data.size();
    }
    // Roughly the asked bitrate (a pure tone needs less).
    const double kbps = total_bytes * 8.0 / (frames.size() * 1024 / 48.0);
    // Bits over milliseconds give kbit/s: a frame lasts 1024 / 48 = 21.33 ms, so 512 bytes a frame
    // would be 192.
    EXPECT_GT(kbps, 40.0);
    EXPECT_LT(kbps, 230.0);

    auto decoder = create_aac_decoder_runner({});
    ASSERT_TRUE(decoder.ok()) << decoder.message();
    EXPECT_EQ(decoder->name(), "AAC decoder");
    std::vector<SamplePtr> decoded_samples;
    for (const auto& frame : frames) {
        MemorySample packet(frame.data);
        packet.set_time(frame.pts);
        packet.set_duration(kAacBlockDurationHns);
        ASSERT_TRUE(decoder->submit(packet, decoded_samples).value());
    }
    // Fetches sound the decoder still holds, which the length check below counts.
    ASSERT_TRUE(decoder->drain(decoded_samples).ok());
    std::vector<float> decoded;
    for (const auto& sample : decoded_samples) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(sample->copy_bytes(bytes).ok());
        const std::size_t old = decoded.size();
        decoded.resize(old + bytes.size() / sizeof(float));
        std::memcpy(decoded.data() + old, bytes.data(), bytes.size());
    }
    // Up to two blocks of stereo sound may be missing because of the codec's delay.
    ASSERT_GE(decoded.size(), pcm.size() - 4 * kAacBlockFrames);
    // Sets a fixed length, zero-filled where short, so the delayed reads stay in range.
    decoded.resize(pcm.size() + 2 * 4096 + 2, 0.0f);

    for (int channel : {0, 1}) {
        int delay = -1;
        const double correlation = best_correlation(pcm, decoded, channel, &delay);
        EXPECT_GT(correlation, 0.99) << "channel " << channel << " delay " << delay;
        std::printf("channel %d: correlation %.5f at a delay of %d frames\n", channel, correlation,
                    delay);
    }
}

TEST(AacCodec, TheEncoderRunnerIsNamedAacAndRefusesMalformedBlocks) {
    auto runner = create_aac_encoder_runner(128, kAacChannels);
    ASSERT_TRUE(runner.ok()) << runner.message();
    EXPECT_EQ(runner->name(), "AAC");
    std::vector<SamplePtr> outputs;
    // One byte short of a block: 1024 frames of two 16-bit channels are 4096 bytes.
    MemorySample odd{std::vector<std::uint8_t>(4095)};
    odd.set_time(0);
    EXPECT_THAT(runner->submit(odd, outputs).message(), HasSubstr("4095 bytes"));
    // Exactly two blocks: a whole multiple is refused too, as a sample must hold one block.
    MemorySample too_long{std::vector<std::uint8_t>(8192)};
    too_long.set_time(0);
    EXPECT_FALSE(runner->submit(too_long, outputs).ok());
}

TEST(AacCodec, DrainingTheEncoderReturnsTheFramesItHeldBack) {
    auto runner = create_aac_encoder_runner(192, kAacChannels);
    ASSERT_TRUE(runner.ok());
    const auto pcm = sine_pcm(4 * kAacBlockFrames);
    std::vector<SamplePtr> outputs;
    for (int block = 0; block < 4; ++block) {
        MemorySample sample{std::vector<std::uint8_t>(kAacBlockBytes)};
        // The offset counts 16-bit values, 2048 a block, while the copied length is in bytes.
        std::memcpy(sample.bytes().data(), pcm.data() + block * 2 * kAacBlockFrames,
                    kAacBlockBytes);
        sample.set_time(block_time(block));
        ASSERT_TRUE(runner->submit(sample, outputs).value());
    }
    // Taken before draining, as drain appends to the same vector.
    const std::size_t before_drain = outputs.size();
    ASSERT_TRUE(runner->drain(outputs).ok());
    auto frames = TransformRunner::collect(outputs);
    ASSERT_TRUE(frames.ok());
    // Four blocks plus the encoder's priming make five frames.
    EXPECT_LT(before_drain, frames->size());
    ASSERT_EQ(frames->size(), 5u);
    for (std::size_t k = 0; k < frames->size(); ++k) {
        // The drained fifth frame continues the block clock past the last input: 853,333 after
        // block 3's 640,000.
        EXPECT_EQ((*frames)[k].pts, block_time(static_cast<std::int64_t>(k)));
    }
}

}  // namespace
}  // namespace glintora
