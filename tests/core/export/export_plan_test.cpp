#include "export/export_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace glintora {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

// A video track of `count` samples at 90 kHz, `ticks` apart, with a sync
// sample every `gop`.
Mp4Track video_track(std::size_t count, std::uint32_t ticks, std::size_t gop,
                     std::int64_t offset_hns = 0) {
    Mp4Track track;
    track.kind = Mp4TrackKind::Video;
    track.timescale = 90'000;
    track.offset_hns = offset_hns;
    for (std::size_t i = 0; i < count; ++i) {
        track.samples.push_back({0, i * ticks, 1000, ticks, i % gop == 0});
    }
    return track;
}

TEST(ExportPlanTest, ClipDurationSumsSampleDurations) {
    EXPECT_EQ(clip_duration_hns(video_track(90, 3000, 30)), 3 * kSecond);
    Mp4Track no_timescale = video_track(4, 5, 2);
    no_timescale.timescale = 0;  // counts as 1
    EXPECT_EQ(clip_duration_hns(no_timescale), 20 * kSecond);
}

TEST(ExportPlanTest, SelectionIsSaturatedAndLimitedToTheClip) {
    constexpr double kMax = std::numeric_limits<double>::max();
    const std::int64_t duration = 60 * kSecond;
    struct Case {
        double start, end;
        std::int64_t want_start, want_end;
        bool long_enough;
    };
    const std::vector<Case> cases = {
        {3.0, 3.2, 30'000'000, 32'000'000, false},
        {3.0, 3.25, 30'000'000, 32'500'000, true},
        {-5.0, 10.0, 0, 10 * kSecond, true},             // negative start counts as 0
        {1.0, 500.0, kSecond, duration, true},           // beyond the clip: its end
        {1.0, kMax, kSecond, duration, true},            // the page's "to the end"
        {10.0, 4.0, 10 * kSecond, 10 * kSecond, false},  // end before start: empty
        {std::nan(""), 2.0, 0, 2 * kSecond, true},       // not a number: 0
        {-kMax, -kMax, 0, 0, false},
        {kMax, kMax, duration, duration, false},
    };
    for (const Case& c : cases) {
        const Selection s = select_range(c.start, c.end, duration);
        EXPECT_EQ(s.start, c.want_start) << c.start << " " << c.end;
        EXPECT_EQ(s.end, c.want_end) << c.start << " " << c.end;
        EXPECT_EQ(s.length() >= kShortestSelectionHns, c.long_enough) << c.start << " " << c.end;
    }
}

TEST(ExportPlanTest, FrameRateComesFromSampleCountAndDuration) {
    EXPECT_EQ(export_frame_rate(3600, 60 * kSecond), 60u);
    // Irregular stamps: 100 frames over 1.7 s is 58.8 per second.
    EXPECT_EQ(export_frame_rate(100, 17'000'000), 59u);
    EXPECT_EQ(export_frame_rate(20, 10 * kSecond), 10u);     // 2 fps, raised
    EXPECT_EQ(export_frame_rate(5000, 10 * kSecond), 240u);  // 500 fps, lowered
}

TEST(ExportPlanTest, IrregularTrackStillGetsARateWithinLimits) {
    Mp4Track track = video_track(0, 0, 1);
    const std::uint32_t gaps[] = {1500, 3000, 1500, 6000, 1500};  // 60, 30, 15 fps mixed
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < 100; ++i) {
        const std::uint32_t gap = gaps[i % 5];
        track.samples.push_back({0, time, 10, gap, i == 0});
        time += gap;
    }
    const std::int64_t duration = clip_duration_hns(track);
    EXPECT_EQ(duration, 3 * kSecond);
    EXPECT_EQ(export_frame_rate(track.samples.size(), duration), 33u);
}

TEST(ExportPlanTest, CropIsMadeSafeAndEven) {
    struct Case {
        std::optional<CropRect> crop;
        std::uint32_t source_w, source_h;
        CropRect want;
    };
    const std::vector<Case> cases = {
        {CropRect{5, 7, 10, 10}, 1920, 1080, {4, 6, 64, 64}},
        {CropRect{100, 50, 2000, 1200}, 1920, 1080, {0, 0, 1920, 1080}},
        {CropRect{1279, 719, 641, 361}, 1920, 1080, {1278, 718, 640, 360}},
        {CropRect{0, 0, 608, 1080}, 1920, 1080, {0, 0, 608, 1080}},
        {std::nullopt, 1919, 1079, {0, 0, 1918, 1078}},
        {std::nullopt, 1920, 1080, {0, 0, 1920, 1080}},
        {CropRect{0, 0, 65, 65}, 65, 65, {0, 0, 64, 64}},  // odd source, smallest crop
    };
    for (const Case& c : cases) {
        auto frame = plan_output_frame(c.crop, c.source_w, c.source_h);
        ASSERT_TRUE(frame) << frame.message();
        EXPECT_EQ(frame->rect, c.want) << c.source_w << "x" << c.source_h;
        EXPECT_EQ(frame->cropped, c.crop.has_value());
    }
}

TEST(ExportPlanTest, SourceTooSmallForTheSmallestCropRefusesTheCropOnly) {
    for (const auto& [w, h] : {std::pair{63u, 200u}, std::pair{200u, 40u}, std::pair{2u, 2u}}) {
        auto cropped = plan_output_frame(CropRect{0, 0, 32, 32}, w, h);
        ASSERT_FALSE(cropped) << w << "x" << h;
        EXPECT_EQ(cropped.message(), kSourceTooSmallToCrop);
        auto whole = plan_output_frame(std::nullopt, w, h);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->rect, (CropRect{0, 0, w & ~1u, h & ~1u}));
    }
}

TEST(ExportPlanTest, BitrateFollowsTheKeptShareOfPixels) {
    const std::int64_t minute = 60 * kSecond;
    // 75 million bytes in a minute is 10,000 kbps.
    EXPECT_EQ(export_bitrate_kbps(75'000'000, minute, 1920, 1080, 960, 540), 3000u);  // 2875
    EXPECT_EQ(export_bitrate_kbps(75'000'000, minute, 1920, 1080, 1920, 1080), 11500u);
    EXPECT_EQ(export_bitrate_kbps(75'000'000, minute, 1920, 1080, 608, 1080), 3641u);
    EXPECT_EQ(export_bitrate_kbps(7'500'000'000, minute, 1920, 1080, 1920, 1080), 100000u);
    EXPECT_EQ(export_bitrate_kbps(1000, 0, 0, 0, 64, 64), 100000u);  // no division by zero
}

TEST(ExportPlanTest, DecodingStartsAtTheKeyframeBeforeTheSelection) {
    // 30 fps (3000 ticks), keyframes every 60 frames (2 s).
    const Mp4Track track = video_track(300, 3000, 60);
    struct Case {
        std::int64_t start, end;
        std::size_t first, last;
    };
    const std::vector<Case> cases = {
        {0, 10 * kSecond, 0, 299},
        {3 * kSecond, 5 * kSecond, 60, 149},         // between keyframes: the earlier one
        {4 * kSecond, 5 * kSecond, 120, 149},        // on a keyframe; the end is exclusive
        {3 * kSecond + 1, 3 * kSecond + 2, 60, 90},  // between two frames
        {9 * kSecond, 20 * kSecond, 240, 299},       // end beyond the last frame
    };
    for (const Case& c : cases) {
        const SampleRange range = decode_range(track, {c.start, c.end});
        EXPECT_EQ(range.first, c.first) << c.start;
        EXPECT_EQ(range.last, c.last) << c.start;
    }
}

// An end on a frame's time leaves that frame out: 10.4 s at 30 fps is 312
// frames, 30 s is 900, whatever the timescale.
TEST(ExportPlanTest, TheEndIsExclusive) {
    const struct {
        std::uint32_t ticks_per_frame;  // at 90 kHz, or 15360 for `timescale`
        std::uint32_t timescale;
        std::int64_t end;
        std::size_t count, last;
    } cases[] = {
        {3000, 90'000, 104'000'000, 312, 311},
        {3000, 90'000, 30 * kSecond, 900, 899},
        {512, 15'360, 104'000'000, 312, 311},
        {3000, 90'000, 104'000'001, 313, 312},  // just past frame 312's time
    };
    for (const auto& c : cases) {
        Mp4Track track = video_track(1000, c.ticks_per_frame, 30);
        track.timescale = c.timescale;
        const Selection selection{0, c.end};
        const SampleRange range = decode_range(track, selection);
        EXPECT_EQ(range.last, c.last) << c.end;
        EXPECT_EQ(selected_frames(track, selection, range, kSecond / 30).count, c.count) << c.end;
    }
}

// The editor crops the picture as shown; a turned clip's rectangle is the
// same pixels of the stored picture (320x180 stored, even part 320x180).
TEST(ExportPlanTest, AShownRectangleIsTurnedBackOntoTheStoredPicture) {
    const CropRect shown{10, 20, 100, 64};
    const struct {
        std::uint16_t rotation;
        CropRect stored;
    } cases[] = {
        {0, {10, 20, 100, 64}},
        {90, {20, 180 - 10 - 100, 64, 100}},
        {180, {320 - 10 - 100, 180 - 20 - 64, 100, 64}},
        {270, {320 - 20 - 64, 10, 64, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored_rect(shown, c.rotation, 320, 180), c.stored) << c.rotation;
        // And back, for pictures turned before the crop.
        EXPECT_EQ(shown_rect(c.stored, c.rotation, 320, 180), shown) << c.rotation;
    }
    EXPECT_EQ(shown_size(320, 180, 90).width, 180u);
    EXPECT_EQ(shown_size(320, 180, 180).width, 320u);
    // The whole shown picture is the whole stored one.
    EXPECT_EQ(stored_rect({0, 0, 180, 320}, 90, 320, 180), (CropRect{0, 0, 320, 180}));
    EXPECT_EQ(stored_rect({0, 0, 180, 320}, 270, 320, 180), (CropRect{0, 0, 320, 180}));
}

TEST(ExportPlanTest, SampleTimesIncludeTheTracksOffset) {
    const Mp4Track late = video_track(90, 3000, 30, 2 * kSecond);
    EXPECT_EQ(sample_time_hns(late, late.samples[30]), 3 * kSecond);
    // Every sample after the end: the final sample closes the range.
    const SampleRange range = decode_range(late, {0, kSecond});
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.last, 89u);
}

// 30 fps at 90 kHz in decode order I P B B, P B B, ... (each P two frames
// ahead of its B-frames), keyframes every `gop` (3k + 1) samples, presented
// from the edit list's start one frame in: frame n is presented at n / 30 s.
Mp4Track reordered_track(std::size_t count, std::size_t gop) {
    Mp4Track track = video_track(count, 3000, gop);
    track.media_start = 3000;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t in_group = i % gop;
        // I: +1 frame; P (odd place): +3 frames; B: +0.
        track.samples[i].composition_offset = in_group == 0 ? 3000 : (in_group % 3 == 1 ? 9000 : 0);
    }
    return track;
}

TEST(ExportPlanTest, ReorderedFramesArePlacedAndSelectedByPresentationTime) {
    const Mp4Track track = reordered_track(62, 31);
    auto at = [&](std::size_t i) { return sample_time_hns(track, track.samples[i]); };
    // Decode order I0 P3 B1 B2 P6 B4 B5 ...
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(1), 3 * kSecond / 30);
    EXPECT_EQ(at(2), 1 * kSecond / 30);
    EXPECT_EQ(at(3), 2 * kSecond / 30);
    EXPECT_EQ(at(4), 6 * kSecond / 30);

    // Up to frame 3 (0.1 s), exclusive: decoding must reach B2 (sample 3),
    // past P3.
    const Selection to_frame_2{0, 3 * kSecond / 30};
    const SampleRange range = decode_range(track, to_frame_2);
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.last, 3u);
    const SelectedFrames frames = selected_frames(track, to_frame_2, range, kSecond / 30);
    EXPECT_EQ(frames.count, 3u);
    EXPECT_EQ(frames.lead_in, 0u);

    // From frame 32 (past the second keyframe, frame 31) to frame 41.
    const Selection later{32 * kSecond / 30, 42 * kSecond / 30};
    const SampleRange later_range = decode_range(track, later);
    EXPECT_EQ(later_range.first, 31u);
    EXPECT_EQ(sample_time_hns(track, track.samples[later_range.last]), 41 * kSecond / 30);
    EXPECT_EQ(selected_frames(track, later, later_range, kSecond / 30).count, 10u);
}

TEST(ExportPlanTest, LeadInCountsFramesADecoderStartingAtTheKeyframeMayNotGive) {
    // Open-GOP style: the keyframe at sample 30 is presented after the two
    // samples decoded next (leading pictures), which the selection holds.
    Mp4Track track = video_track(60, 3000, 30);
    track.samples[30].composition_offset = 6000;
    track.samples[31].composition_offset = -3000;
    track.samples[32].composition_offset = -3000;
    const Selection selection{0, 2 * kSecond};
    const SampleRange range{30, 59};
    const SelectedFrames frames = selected_frames(track, selection, range, kSecond / 30);
    EXPECT_EQ(frames.count, 60u);
    EXPECT_EQ(frames.lead_in, 32u);  // the 30 decoded before it and its two leading pictures
}

TEST(ExportPlanTest, SamplesBeforeTheEditsStartArePresentedBeforeZero) {
    Mp4Track track = video_track(10, 3000, 10);
    track.media_start = 4500;  // half way into sample 1
    EXPECT_EQ(sample_time_hns(track, track.samples[0]), -kSecond / 20);
    EXPECT_EQ(sample_time_hns(track, track.samples[2]), kSecond / 60);
}

TEST(ExportPlanTest, FramesFromHalfAFrameBeforeTheStartToTheEndAreUsed) {
    const Selection selection{10 * kSecond, 20 * kSecond};
    const std::int64_t frame = 166'666;  // 60 fps
    EXPECT_FALSE(frame_in_selection(10 * kSecond - 83'334, selection, frame));
    EXPECT_TRUE(frame_in_selection(10 * kSecond - 83'333, selection, frame));
    EXPECT_TRUE(frame_in_selection(20 * kSecond - 1, selection, frame));
    EXPECT_FALSE(frame_in_selection(20 * kSecond, selection, frame));
}

TEST(ExportPlanTest, VideoProgressStopsShortOfTheEnd) {
    const Selection selection{10 * kSecond, 20 * kSecond};
    EXPECT_FLOAT_EQ(video_progress(9 * kSecond, selection), 0.0f);
    EXPECT_FLOAT_EQ(video_progress(15 * kSecond, selection), 0.5f);
    EXPECT_FLOAT_EQ(video_progress(20 * kSecond, selection), 0.99f);
}

}  // namespace
}  // namespace glintora
