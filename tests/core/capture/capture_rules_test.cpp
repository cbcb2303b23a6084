/*
 * Checks the small decisions around video capture: the encoded size, the retry waits, and the
 * texts shown as status or logged. The functions get everything through their arguments, including
 * the stop flag and the sleep function, so no screen, encoder or real delay is involved. Only the
 * waiting test carries state from one step to the next.
 */
#include "capture/capture_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace glintora {
namespace {

TEST(CaptureRules, OutputSizeOnlyScalesDownAndKeepsSidesEven) {
    struct Case {
        std::uint32_t sw, sh, requested, w, h;
    };
    // The height is made even first and the width follows from it. For 2560x1080 at 721 the height
    // becomes 720, and 2560 * 720 / 1080 = 1706.67 gives 1706; scaling by 721 would give 1708. The
    // same order turns 1365x767 into 1362x766: 1365 * 766 / 767 is 1363.2, cut to the even 1362. A
    // request of 0 means the source height.
    const Case cases[] = {
        {1920, 1080, 0, 1920, 1080},    {1920, 1080, 720, 1280, 720},
        {1920, 1080, 2160, 1920, 1080}, {1920, 1080, 1080, 1920, 1080},
        {2560, 1440, 1080, 1920, 1080}, {2560, 1080, 721, 1706, 720},
        {1366, 768, 0, 1366, 768},      {1366, 768, 720, 1280, 720},
        {1365, 767, 0, 1362, 766},      {3, 3, 0, 2, 2},
    };
    for (const auto& c : cases) {
        auto size = output_size(c.sw, c.sh, c.requested);
        ASSERT_TRUE(size.has_value()) << c.sw << "x" << c.sh;
        EXPECT_EQ(size->width, c.w) << c.sw << "x" << c.sh << " at " << c.requested;
        EXPECT_EQ(size->height, c.h) << c.sw << "x" << c.sh << " at " << c.requested;
    }
    // Nothing to encode: no size rather than a zero-sized encoder.
    EXPECT_FALSE(output_size(0, 1080, 0));
    EXPECT_FALSE(output_size(1920, 0, 0));
    EXPECT_FALSE(output_size(1, 1, 0));
    // A requested height of 1 rounds down to an even 0, so this ends like an empty source.
    EXPECT_FALSE(output_size(1920, 1080, 1));
}

TEST(CaptureRules, PlatformErrorsCarryTheirCodeInUpperCaseHex) {
    EXPECT_EQ(format_platform_error("no monitors found", kNoMonitorsCode),
              "no monitors found (0x887A0002)");
    // Without a message the code stands alone, with no brackets. Short codes are padded to eight
    // digits.
    EXPECT_EQ(format_platform_error("", 0x887A0026), "0x887A0026");
    EXPECT_EQ(format_platform_error("x", 1), "x (0x00000001)");
}

TEST(CaptureRules, RetryWaitsAre200MsThreeTimesThenTwoSeconds) {
    // The argument counts failures from 1. A slice is 50 ms, so 4 slices make 200 ms and 40 make
    // two seconds.
    EXPECT_EQ(retry_wait_slices(1), 4u);
    EXPECT_EQ(retry_wait_slices(3), 4u);
    EXPECT_EQ(retry_wait_slices(4), 40u);
    EXPECT_EQ(retry_wait_slices(1000), 40u);

    std::atomic<bool> stop{false};
    std::vector<std::int64_t> sleeps;
    EXPECT_TRUE(wait_slices(4, stop, [&](std::int64_t hns) { sleeps.push_back(hns); }));
    // 500'000 units of 100 ns are 50 ms, and the sleep function is called once per slice.
    EXPECT_EQ(sleeps, std::vector<std::int64_t>(4, 500'000));

    // The stop flag is seen before the next 50 ms slice.
    sleeps.clear();
    // The flag is raised inside the third sleep, so 37 slices are left out and the false result
    // tells the caller that the wait was cut short.
    EXPECT_FALSE(wait_slices(40, stop, [&](std::int64_t hns) {
        sleeps.push_back(hns);
        if (sleeps.size() == 3) {
            stop = true;
        }
    }));
    EXPECT_EQ(sleeps.size(), 3u);
}

TEST(CaptureRules, StatusTextsAndLogLines) {
    // The codec in use comes first, the one asked for second; the note in brackets appears only
    // when they differ.
    EXPECT_EQ(recording_status_text({1920, 1080}, 60, "H.264", "H.264"),
              "Recording 1920x1080@60 H.264");
    EXPECT_EQ(recording_status_text({1920, 1080}, 60, "H.264", "AV1"),
              "Recording 1920x1080@60 H.264 (AV1 not supported by this GPU)");
    EXPECT_EQ(recording_status_text({1280, 720}, 30, "HEVC", "HEVC", true),
              "Recording 1280x720@30 HEVC (CPU)");
    EXPECT_TRUE(is_software_encoder("libx264"));
    EXPECT_TRUE(is_software_encoder("libsvtav1"));
    EXPECT_FALSE(is_software_encoder("h264_vaapi"));
    EXPECT_FALSE(is_software_encoder("h264_nvenc"));
    EXPECT_EQ(video_error_status_text("no monitors found (0x887A0002)"),
              "Video error: no monitors found (0x887A0002)");
    EXPECT_EQ(codec_fallback_log_line("HEVC", "no hardware encoder for this codec (0xC00D36D5)"),
              "HEVC encoding unavailable (no hardware encoder for this codec (0xC00D36D5)); "
              "falling back to H.264");
    // The captured size comes before the encoded one. The last flag chooses between "(GPU)" and
    // "(CPU copy)".
    EXPECT_EQ(video_started_log_line(2560, 1440, {1920, 1080}, 60, "H.264", "libx264", false),
              "video: 2560x1440 -> 1920x1080@60 H.264 using 'libx264' (CPU copy)");
    EXPECT_EQ(video_started_log_line(1920, 1080, {1920, 1080}, 30, "HEVC", "NVENC", true),
              "video: 1920x1080 -> 1920x1080@30 HEVC using 'NVENC' (GPU)");
}

}  // namespace
}  // namespace glintora
