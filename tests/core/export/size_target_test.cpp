#include "export/size_target.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

TEST(SizeTarget, BitrateAndLinesFollowTheLengthAndTheTarget) {
    struct Case {
        std::uint64_t mb;
        int seconds;
        std::uint32_t width, height, fps;
        std::uint32_t lines;
        std::uint32_t out_width;
        std::uint32_t audio_kbps;
    };
    const Case cases[] = {
        // 10 MB for a minute of 1080p60: about 1.1 Mbit/s, enough only for 480 lines.
        // The sound at 128 kbit/s takes 0.96 MB of it, under a tenth.
        {10, 60, 1920, 1080, 60, 480, 852, 128},
        {25, 60, 1920, 1080, 60, 720, 1280, 128},
        {50, 60, 1920, 1080, 60, 1080, 1920, 128},
        // A short selection keeps every line.
        {10, 10, 1920, 1080, 60, 1080, 1920, 128},
        // A crop keeps its shape while stepping down.
        {10, 60, 1000, 1000, 60, 480, 480, 128},
        // A 1440p source steps to 1080 first.
        {25, 30, 2560, 1440, 60, 1080, 1920, 128},
        // Already below 480 lines: its own size.
        {10, 60, 640, 360, 30, 360, 640, 128},
        // 128 kbit/s would be 1.008 MB of 10: lowered to 96.
        {10, 63, 1920, 1080, 60, 480, 852, 96},
        // Five minutes in 25 MB: 128 would take 4.8 of them, 96 takes 3.6.
        {25, 300, 1920, 1080, 30, 480, 852, 96},
    };
    for (const Case& c : cases) {
        const auto plan = plan_size_target(
            {c.mb * kBytesPerMb, c.seconds * kSecond, c.width, c.height, c.fps, true});
        ASSERT_TRUE(plan) << c.mb << " MB, " << c.seconds << " s: " << plan.message();
        EXPECT_EQ(plan->height, c.lines) << c.mb << " MB, " << c.seconds << " s";
        EXPECT_EQ(plan->width, c.out_width) << c.mb << " MB, " << c.seconds << " s";
        EXPECT_EQ(plan->audio_kbps, c.audio_kbps) << c.mb << " MB, " << c.seconds << " s";
        // Everything at its cap, the buffer and the header still fit.
        const double bytes = (plan->video_kbps * 1000.0 * c.seconds + plan->buffer_kbits * 1000.0 +
                              plan->audio_kbps * 1000.0 * c.seconds) /
                                 8 +
                             64 * 1024;
        EXPECT_LT(bytes, c.mb * kBytesPerMb) << c.mb << " MB, " << c.seconds << " s";
        // And not far under: at most a tenth is left unused.
        EXPECT_GT(bytes, 0.9 * c.mb * kBytesPerMb) << c.mb << " MB, " << c.seconds << " s";
    }
}

TEST(SizeTarget, NoSoundLeavesItAllToTheVideoAndImpossibleTargetsAreRefused) {
    const auto silent = plan_size_target({10 * kBytesPerMb, 60 * kSecond, 1920, 1080, 60, false});
    const auto sound = plan_size_target({10 * kBytesPerMb, 60 * kSecond, 1920, 1080, 60, true});
    ASSERT_TRUE(silent);
    ASSERT_TRUE(sound);
    EXPECT_EQ(silent->audio_kbps, 0u);
    EXPECT_GT(silent->video_kbps, sound->video_kbps + 110);

    const auto too_long = plan_size_target({1 * kBytesPerMb, 300 * kSecond, 1920, 1080, 60, true});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.message(),
              "1.0 MB is too small for 300 s of video: pick a shorter stretch or a larger size.");
    EXPECT_FALSE(plan_size_target({100'000, 10 * kSecond, 1920, 1080, 60, true}));
    EXPECT_FALSE(plan_size_target({10 * kBytesPerMb, 0, 1920, 1080, 60, true}));
}

TEST(SizeText, ReadsDecimalUnits) {
    struct Case {
        const char* text;
        std::uint64_t bytes;  // 0: refused
    };
    const Case cases[] = {
        {"10M", 10'000'000},
        {"10MB", 10'000'000},
        {"25 mb", 25'000'000},
        {"1.5G", 1'500'000'000},
        {"800k", 800'000},
        {"10000000", 10'000'000},
        {"", 0},
        {"M", 0},
        {"10 MiB", 0},
        {"-5M", 0},
        {"10MM", 0},
        {"0", 0},
        {"99999999999G", 0},
    };
    for (const Case& c : cases) {
        const auto bytes = parse_size_text(c.text);
        EXPECT_EQ(bytes ? *bytes : 0, c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace glintora
