/*
 * Feeds raw device packets through a converter and checks the interleaved stereo float it leaves
 * in `output`, at 48 kHz whatever the device's rate. The conversion tests open a fresh converter
 * for each call, so no state leaks between cases. The resampling tests keep one converter across
 * many packets, because its read position and last frame must carry over. The remaining tests
 * cover the peak cells that metering fills and reading empties, and the cell that holds a volume.
 */
#include "capture/audio/convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "capture/audio/timeline.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;

// Copies the values as they lie in memory, so the bytes are in the host's own order. The empty
// check keeps memcpy from being handed the null pointers that empty vectors may return.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes;
}

// The converter lives only for this call, so the result depends on this one packet alone. It holds
// two floats per output frame, whatever `channels` is.
std::vector<float> convert(SampleFormat format, std::uint16_t channels, std::uint32_t rate,
                           const std::vector<std::uint8_t>& bytes, std::size_t frames) {
    auto converter = converter_open(format, channels, rate);
    convert_packet(converter, std::span<const std::uint8_t>(bytes), frames);
    return converter.output;
}

TEST(SampleConversion, IntegerFormatsScaleToPlusMinusOne) {
    struct Case {
        SampleFormat format;
        std::vector<std::uint8_t> bytes;  // one mono sample
        float value;
    };
    // Bytes are listed lowest first. For example 00 80 00 is 0x008000 = 32768, and 32768 / 2^23 =
    // 2^-8. Negative full scale reaches exactly -1, while the positive end stops one step short of
    // 1.
    const Case cases[] = {
        // I24 is sign-extended from its top byte.
        {SampleFormat::I24, {0xFF, 0xFF, 0x7F}, 8'388'607.0f * 0x1p-23f},
        {SampleFormat::I24, {0x00, 0x00, 0x80}, -1.0f},
        {SampleFormat::I24, {0xFF, 0xFF, 0xFF}, -0x1p-23f},
        {SampleFormat::I24, {0x01, 0x00, 0x00}, 0x1p-23f},
        {SampleFormat::I24, {0x00, 0x80, 0x00}, 0x1p-8f},
        {SampleFormat::I16, {0x00, 0x80}, -1.0f},
        {SampleFormat::I16, {0xFF, 0x7F}, 32767.0f / 32768.0f},
        {SampleFormat::I16, {0xFF, 0xFF}, -0x1p-15f},
        {SampleFormat::I32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {SampleFormat::I32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {SampleFormat::I32, {0x01, 0x00, 0x00, 0x00}, 0x1p-31f},
    };
    for (const auto& c : cases) {
        // to_string prints six decimals, so the smallest steps show as 0.000000 in a failure; the
        // format name and the sign are then the only clues.
        SCOPED_TRACE(std::string(sample_format_name(c.format)) + " " + std::to_string(c.value));
        // The mono sample is expected in both output channels. ElementsAre compares floats with
        // ==, so the scaling has to be exact, not merely close.
        EXPECT_THAT(convert(c.format, 1, 48'000, c.bytes, 1), ElementsAre(c.value, c.value));
    }
}

TEST(SampleConversion, FloatPassesThroughUnclampedAndPacketsEndOnWholeFrames) {
    const std::vector<float> samples = {1.5f, -2.0f, 0.25f, -0.125f, 7.0f};
    const auto bytes = bytes_of(samples);
    // Two whole stereo frames; the fifth sample is a partial frame.
    EXPECT_THAT(convert(SampleFormat::F32, 2, 48'000, bytes, 3),
                ElementsAre(1.5f, -2.0f, 0.25f, -0.125f));
    // Never reads past what the packet holds, nor past the frame count.
    EXPECT_THAT(convert(SampleFormat::F32, 2, 48'000, bytes, 1), ElementsAre(1.5f, -2.0f));
    // Five bytes hold one whole 3-byte frame although two are announced. 0x400000 / 2^23 gives
    // 0.5, and the two bytes left over must not become a sample.
    const std::vector<std::uint8_t> short_i24 = {0x00, 0x00, 0x40, 0x00, 0x00};
    EXPECT_THAT(convert(SampleFormat::I24, 1, 48'000, short_i24, 2), ElementsAre(0.5f, 0.5f));
}

TEST(SampleConversion, DownmixFoldsCentreAndSurroundsButNeverChannelThreeFromFiveUp) {
    // Given as a bit pattern because the sums below are compared exactly: a factor that differs in
    // its last bit could fail the test.
    const float k = std::bit_cast<float>(0x3F3504F3u);
    // Distinct values per channel; channel 3 is loud so any use of it shows.
    const std::vector<float> c = {0.5f,     0.25f,     0.125f,     4.0f,  0.0625f,
                                  0.03125f, 0.015625f, 0.0078125f, 16.0f, 32.0f};
    struct Case {
        std::uint16_t channels;
        float left;
        float right;
    };
    // Channel 2 is dropped with three channels, feeds the left side with four, and goes to both
    // sides from five up. Channels from 4 on count only as complete pairs, so the fifth of five
    // and the seventh of seven are ignored, as are the ninth and tenth of ten.
    const Case cases[] = {
        {1, c[0], c[0]},
        {2, c[0], c[1]},
        {3, c[0], c[1]},
        {4, c[0] + k * c[2], c[1] + k * c[3]},
        {5, c[0] + k * c[2], c[1] + k * c[2]},
        {6, c[0] + k * c[2] + k * c[4], c[1] + k * c[2] + k * c[5]},
        {7, c[0] + k * c[2] + k * c[4], c[1] + k * c[2] + k * c[5]},
        {8, c[0] + k * c[2] + k * c[4] + k * c[6], c[1] + k * c[2] + k * c[5] + k * c[7]},
        {10, c[0] + k * c[2] + k * c[4] + k * c[6], c[1] + k * c[2] + k * c[5] + k * c[7]},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.channels);
        // Two frames, so a wrong stride shows in the second.
        std::vector<float> frames(c.begin(), c.begin() + row.channels);
        frames.insert(frames.end(), c.begin(), c.begin() + row.channels);
        EXPECT_THAT(convert(SampleFormat::F32, row.channels, 48'000, bytes_of(frames), 2),
                    ElementsAre(row.left, row.right, row.left, row.right));
    }
    // The low-frequency channel of 5.1 and 7.1 has no effect at all.
    for (const std::uint16_t channels : {5, 6, 8}) {
        std::vector<float> quiet(c.begin(), c.begin() + channels);
        // Channel 3 was 4.0, far louder than the channels that are mixed in, so even a small share
        // of it would break the equality.
        quiet[3] = 0.0f;
        EXPECT_EQ(convert(SampleFormat::F32, channels, 48'000, bytes_of(quiet), 1),
                  convert(SampleFormat::F32, channels, 48'000,
                          bytes_of(std::vector<float>(c.begin(), c.begin() + channels)), 1));
    }
}

TEST(SampleConversion, SilentPacketsAndDegenerateDevices) {
    auto converter = converter_open(SampleFormat::I16, 2, 48'000);
    // A packet without data still has a length: 480 frames of silence come out as 960 zero
    // samples, which keeps the stream's timing.
    convert_packet(converter, std::nullopt, 480);
    EXPECT_EQ(converter.output, std::vector<float>(960, 0.0f));

    // A device that reports no channels is read as mono, and as it delivers no
    // bytes per frame, a packet of it converts to nothing.
    auto none = converter_open(SampleFormat::I16, 0, 48'000);
    EXPECT_EQ(none.channels, 1);
    // The channel count is raised to one but the frame size stays zero, so the number of whole
    // frames cannot be found by simply dividing the packet's 64 bytes by it.
    EXPECT_EQ(none.frame_bytes, 0u);
    const std::vector<std::uint8_t> bytes(64, 0x10);
    convert_packet(none, std::span<const std::uint8_t>(bytes), 32);
    EXPECT_TRUE(none.output.empty());

    // 0 Hz cannot be resampled from: taken as 48 kHz rather than looping.
    auto zero_rate = converter_open(SampleFormat::I16, 1, 0);
    EXPECT_FALSE(zero_rate.resample);
    convert_packet(zero_rate, std::nullopt, 10);
    EXPECT_EQ(output_frames(zero_rate), 10u);
}

// 441-frame packets of a 44.1 kHz device.
TEST(Resampling, HundredPacketsOf441FramesGive48000FramesGiveOrTakeOne) {
    // One converter serves all hundred packets. Each 441-frame packet is worth 441 × 48000 / 44100
    // = 480 frames, and the fraction left over at its end has to pass to the next. The total is
    // held to the same one-frame tolerance as a single packet, so rounding must not add up.
    auto converter = converter_open(SampleFormat::F32, 2, 44'100);
    ASSERT_TRUE(converter.resample);
    std::size_t total = 0;
    std::vector<float> packet(2 * 441);
    for (int n = 0; n < 100; ++n) {
        for (std::size_t i = 0; i < 441; ++i) {
            // The phase comes from the frame's index in the whole run, so the tone continues
            // smoothly from packet to packet.
            packet[2 * i] = packet[2 * i + 1] =
                std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f *
                         static_cast<float>(n * 441 + i) / 44'100.0f);
        }
        convert_packet(converter, std::span<const std::uint8_t>(bytes_of(packet)), 441);
        const std::size_t frames = output_frames(converter);
        EXPECT_GE(frames, 479u);
        EXPECT_LE(frames, 481u);
        total += frames;
    }
    EXPECT_GE(total, 47'999u);
    EXPECT_LE(total, 48'001u);
}

TEST(Resampling, InterpolationCarriesAcrossPacketBoundariesOneFrameBehind) {
    // A ramp is reproduced exactly by linear interpolation, so every output
    // frame must sit on it: the value at (read position − 1) device frames.
    for (const std::uint32_t rate : {44'100u, 32'000u, 96'000u, 22'050u}) {
        SCOPED_TRACE(rate);
        auto converter = converter_open(SampleFormat::F32, 2, rate);
        // Device frames advanced per output frame, 0.91875 at 44.1 kHz. Output frame 2 then reads
        // at 1.8375, and one frame behind that the ramp is worth 0.8375 × 0.001.
        const double step = rate / 48'000.0;
        std::size_t device_frame = 0;
        // Both counters run on across packets, so a position lost at a boundary shifts every later
        // expectation.
        std::size_t out_frame = 0;
        // Uneven packet sizes, including an empty one.
        for (const std::size_t frames : {7u, 441u, 0u, 1u, 100u, 333u, 2u, 480u}) {
            std::vector<float> packet;
            for (std::size_t i = 0; i < frames; ++i, ++device_frame) {
                packet.push_back(static_cast<float>(device_frame) * 0.001f);
                // The right channel is the left one negated, so swapped or blended channels show
                // up.
                packet.push_back(-static_cast<float>(device_frame) * 0.001f);
            }
            convert_packet(converter, std::span<const std::uint8_t>(bytes_of(packet)), frames);
            for (std::size_t i = 0; i < output_frames(converter); ++i, ++out_frame) {
                // Clamped at zero because the first outputs lie between the converter's initial
                // silent frame and device frame 0, which is itself zero. The tolerance of 1e-4 is
                // a tenth of the ramp's rise per frame, so a shift of a whole frame cannot pass.
                const double expected = std::max(0.0, out_frame * step - 1.0) * 0.001;
                ASSERT_NEAR(converter.output[2 * i], expected, 1e-4) << out_frame;
                ASSERT_NEAR(converter.output[2 * i + 1], -expected, 1e-4) << out_frame;
            }
        }
        // Everything read so far has been produced, up to the step.
        EXPECT_NEAR(static_cast<double>(out_frame) * step, static_cast<double>(device_frame),
                    step + 1e-6);
    }
}

TEST(Resampling, FortyEightKilohertzPassesThroughUntouched) {
    auto converter = converter_open(SampleFormat::F32, 2, 48'000);
    const std::vector<float> samples = {0.1f, 0.2f, 0.3f, 0.4f};
    convert_packet(converter, std::span<const std::uint8_t>(bytes_of(samples)), 2);
    EXPECT_EQ(converter.output, samples);
    // Position and last frame keep their initial values, which shows that the interpolation was
    // bypassed and not merely run with a step of one.
    EXPECT_EQ(converter.position, 0.0);
    EXPECT_THAT(converter.last, ElementsAre(0.0f, 0.0f));
}

TEST(LevelMetering, PeaksRiseUntilReadAndSkipNaN) {
    SourceStats stats;
    LevelCell level;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The peak is the largest magnitude, so -0.5 counts as 0.5. The NaN comes before it to show
    // that a NaN does not stop later samples from being measured.
    measure(std::vector<float>{0.25f, nan, -0.5f, 0.125f}, stats, level);
    EXPECT_EQ(stats.peak, 0.5f);
    EXPECT_EQ(level.load(), 0.5f);
    measure(std::vector<float>{0.3f, -0.1f}, stats, level);  // lower: no change
    EXPECT_EQ(stats.peak, 0.5f);
    EXPECT_EQ(level.load(), 0.5f);
    // An empty packet and one holding only NaN both leave the peak as it was.
    measure(std::vector<float>{}, stats, level);
    measure(std::vector<float>{nan}, stats, level);
    EXPECT_EQ(level.load(), 0.5f);

    auto first = std::make_shared<LevelCell>();
    auto second = std::make_shared<LevelCell>();
    first->raise(0.75f);
    second->raise(2.0f);  // float devices may exceed full scale
    const std::vector<std::shared_ptr<LevelCell>> cells = {first, second};
    // Reading returns the peaks in the order of the cells and resets each to zero, unlike `load`,
    // which can be repeated.
    EXPECT_THAT(read_levels(cells), ElementsAre(0.75f, 2.0f));
    // Nothing since the previous query.
    EXPECT_THAT(read_levels(cells), ElementsAre(0.0f, 0.0f));
    EXPECT_TRUE(read_levels({}).empty());
}

TEST(VolumeCell, HoldsTheFloatExactly) {
    VolumeCell volume;
    EXPECT_EQ(volume.load(), 1.0f);
    // The comparison is exact and 2.5 lies above full volume, so the cell may neither round nor
    // clamp what it stores.
    for (const float value : {0.0f, 0.35f, 2.5f}) {
        volume.store(value);
        EXPECT_EQ(volume.load(), value);
    }
}

}  // namespace
}  // namespace glintora
