#include "saving/save_lengths.h"

#include <gtest/gtest.h>

#include "saving/app_clip_name.h"
#include "saving/clip_markers.h"

namespace glintora {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

class NoSequenceHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

// `seconds` of video at `fps` with a keyframe every `gop` frames.
std::shared_ptr<ReplayBuffer> recorded(std::uint32_t fps, int gop, int seconds) {
    auto buffer = ReplayBuffer::create(300, {});
    buffer->set_format({320, 240, fps, VideoCodec::H264});
    ParamCache cache;
    NoSequenceHeader encoder;
    std::vector<EncodedOutput> video;
    for (int i = 0; i < seconds * static_cast<int>(fps); ++i) {
        const bool key = i % gop == 0;
        video.push_back({{0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41), 0x88},
                         i * kSecond / fps,
                         key});
    }
    buffer->ingest_video(VideoCodec::H264, video, cache, encoder);
    return buffer;
}

TEST(SaveLength, CutsAtTheKeyframeAtOrBeforeThePressLessTheLength) {
    struct Case {
        std::uint32_t fps;
        int gop;
        int held;               // seconds recorded
        std::int64_t press;     // hns
        std::uint32_t seconds;  // asked
        std::int64_t first;     // expected first frame, hns
    };
    const Case cases[] = {
        // Keyframes every 2 s at 30 fps; the last frame before a press at
        // 50 s is at 49.967 s, so 30 s back is 19.967 s: the keyframe at 18 s.
        {30, 60, 60, 50 * kSecond, 30, 18 * kSecond},
        {30, 60, 60, 50 * kSecond, 15, 34 * kSecond},
        // A keyframe every frame: the cut is the frame at the cut itself.
        {10, 1, 60, 40 * kSecond, 10, 30 * kSecond - kSecond / 10},
        // Long keyframe intervals make the clip up to one interval longer.
        {60, 600, 60, 59 * kSecond, 5, 50 * kSecond},
        // Longer than recorded: everything from the first keyframe.
        {30, 60, 20, 20 * kSecond, 60, 0},
    };
    for (const Case& c : cases) {
        const auto snapshot = recorded(c.fps, c.gop, c.held)->snapshot(c.seconds, c.press);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->video.front().pts, c.first)
            << c.fps << " fps, gop " << c.gop << ", " << c.seconds << " s";
        EXPECT_TRUE(snapshot->video.front().keyframe);
        EXPECT_LT(snapshot->video.back().pts, c.press);
    }
}

TEST(SaveLength, AClipShorterThanAskedSaysHowMuchItHolds) {
    struct Case {
        std::uint32_t asked;
        std::int64_t held;
        const char* note;  // "" for none
    };
    const Case cases[] = {
        {30, 30 * kSecond, ""},
        {30, 34 * kSecond, ""},                 // a keyframe earlier: longer
        {30, 30 * kSecond - kSecond / 30, ""},  // the press's own frame
        {30, 12 * kSecond + kSecond / 3, "Only 12 s were recorded: the clip holds all of them."},
        {60, kSecond / 2, "Only 1 s were recorded: the clip holds all of them."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(short_clip_note(c.asked, c.held).value_or(""), c.note) << c.held;
    }
}

TEST(SaveLength, AFreshReplayStartsAtTheFirstKeyframeAfterTheLastSave) {
    auto buffer = ReplayBuffer::create(300, {"Desktop", "Mic"});
    buffer->set_format({320, 240, 10, VideoCodec::H264});
    ParamCache cache;
    NoSequenceHeader encoder;
    std::vector<EncodedOutput> video;
    for (int i = 0; i < 100; ++i) {
        video.push_back({{0, 0, 0, 1, static_cast<std::uint8_t>(i % 20 == 0 ? 0x65 : 0x41)},
                         i * kSecond / 10,
                         i % 20 == 0});
    }
    buffer->ingest_video(VideoCodec::H264, video, cache, encoder);
    std::vector<EncodedOutput> audio;
    for (int i = 0; i < 500; ++i) {
        audio.push_back({{0x21}, i * kSecond / 50, false});
    }
    for (std::size_t t = 0; t < buffer->track_count(); ++t) {
        buffer->push_audio(t, audio);
    }

    // The last save ended at 4.5 s: the next clip starts with the keyframe at 6 s.
    auto snapshot = buffer->snapshot(0);
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(start_snapshot_at_or_after(*snapshot, 45 * kSecond / 10));
    EXPECT_EQ(snapshot->video.front().pts, 6 * kSecond);
    for (const SnapshotTrack& track : snapshot->tracks) {
        ASSERT_FALSE(track.packets.empty());
        EXPECT_EQ(track.packets.front().pts, 6 * kSecond);
    }
    // On a keyframe exactly: that keyframe; after the last one: nothing.
    snapshot = buffer->snapshot(0);
    ASSERT_TRUE(start_snapshot_at_or_after(*snapshot, 8 * kSecond));
    EXPECT_EQ(snapshot->video.front().pts, 8 * kSecond);
    snapshot = buffer->snapshot(0);
    EXPECT_FALSE(start_snapshot_at_or_after(*snapshot, 8 * kSecond + 1));
}

TEST(ClipMarkers, AreTheMarksInsideTheClipInMillisecondsFromItsFirstFrame) {
    const std::int64_t first = 100 * kSecond;
    const std::int64_t end = 130 * kSecond;
    const std::vector<std::int64_t> marks = {
        90 * kSecond,        // before the clip
        first,               // its first frame
        first + 12'345'678,  // 1234.5678 ms in: whole milliseconds
        115 * kSecond,
        end,      // its last moment
        end + 1,  // after it
    };
    EXPECT_EQ(markers_in_clip(marks, first, end),
              (std::vector<std::int64_t>{0, 1234, 15'000, 30'000}));
    EXPECT_TRUE(markers_in_clip({}, first, end).empty());
}

TEST(AppClipName, NamesTheClipAfterTheAppOnlyWhenAskedAndKnown) {
    const LocalTime time{2026, 5, 1, 18, 30, 0};
    struct Case {
        const char* naming;
        const char* app;
        const char* name;
    };
    const Case cases[] = {
        {"date", "Firefox", "Glintora 2026-05-01 18-30-00"},
        {"app", "Firefox", "Firefox 2026-05-01 18-30-00"},
        {"app", "", "Glintora 2026-05-01 18-30-00"},
        // Sanitised as typed names are: no separators, no device names.
        {"app", "steam_app_730: CS/GO", "steam_app_730 CS GO 2026-05-01 18-30-00"},
        {"app", " ?*<> ", "Glintora 2026-05-01 18-30-00"},
        {"app", "con", "con clip 2026-05-01 18-30-00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_base_name_for(c.naming, c.app, time), c.name) << c.app;
    }
    const std::string long_name(200, 'x');
    EXPECT_EQ(clip_base_name_for("app", long_name, time),
              std::string(kMaxAppNameLength, 'x') + " 2026-05-01 18-30-00");
}

}  // namespace
}  // namespace glintora
