/*
 * Drives a replay buffer through its public calls and checks what a snapshot then holds. Video
 * goes in through ingest_video, together with a parameter cache and a source for the encoder's
 * sequence header, and audio goes in per track through push_audio. A format must be set before
 * video is kept, and a snapshot exists once a keyframe is held, which is why the audio tests push
 * video too. Timestamps are made up rather than read from a clock, so windows, cuts and pauses are
 * exact sums. The last test runs writers and readers on separate threads against one buffer.
 */
#include "media/buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/log.h"
#include "media/codec.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Timestamps count units of 100 ns, so a second is ten million of them.
constexpr std::int64_t kSecond = 10'000'000;
const VideoFormat kFormat{1280, 720, 30, VideoCodec::H264};
// Keyframes come at most two seconds apart (the video thread's pacing).
constexpr std::int64_t kMaxKeyframeGapForTest = 2 * kSecond;

// Fifteen bytes; with the seven of kIdr they make the 22-byte packet that the log test expects.
const Bytes kParams = {0, 0, 0, 1, 0x67, 77, 0x40, 0x1F, 0xAB, 0, 0, 0, 1, 0x68, 0xEE};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
const Bytes kInter = {0, 0, 0, 1, 0x41, 0x9A, 0x02};

// Stands in for the encoder as the fallback source of parameter sets. The call count lets a test
// prove when the buffer asked for them and when the cache was enough.
class FakeEncoder final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override {
        ++calls;
        return header;
    }
    Bytes header;
    int calls = 0;
};

EncodedOutput video_output(std::int64_t pts, bool key) {
    // The last field, the clean point flag, stays false even for a keyframe, so the buffer has to
    // recognise keyframes from the bytes.
    return {key ? kIdr : kInter, pts, false};
}

std::vector<EncodedOutput> audio_outputs(std::initializer_list<std::int64_t> pts) {
    std::vector<EncodedOutput> out;
    for (const auto t : pts) {
        // The payload is the same for each frame because the tests tell audio packets apart by
        // timestamp.
        out.push_back({{0x21, 0x10}, t, false});
    }
    return out;
}

class ReplayBufferTest : public ::testing::Test {
  protected:
    // One packet per call, so eviction has run for this packet before the next one arrives.
    void push(std::int64_t pts, bool key) {
        buffer_->ingest_video(VideoCodec::H264, {video_output(pts, key)}, cache_, encoder_);
    }
    // A keyframe at `from` and frames a second apart up to `to`: frames
    // further apart would be a pause in recording.
    void push_group(std::int64_t from, std::int64_t to) {
        push(from, true);
        // The end is exclusive: push_group(0, 10 s) pushes 0 to 9 s and leaves 10 s free for the
        // keyframe that opens the next group.
        for (std::int64_t t = from + kSecond; t < to; t += kSecond) {
            push(t, false);
        }
    }
    // Gives an empty list when there is no snapshot, so a caller that uses front() or back() must
    // know that a keyframe is held.
    std::vector<std::int64_t> snapshot_video_pts(std::uint32_t seconds) {
        std::vector<std::int64_t> pts;
        if (auto snap = buffer_->snapshot(seconds)) {
            for (const auto& p : snap->video) {
                pts.push_back(p.pts);
            }
        }
        return pts;
    }

    // Two sources give three tracks, with the mix at index 0, Desktop at 1 and Mic at 2. The
    // window is 33 s, three more than the replay length. The format is set here because video
    // pushed without one is dropped.
    std::shared_ptr<ReplayBuffer> buffer_ = [] {
        auto b = ReplayBuffer::create(30, {"Desktop", "Mic"});
        b->set_format(kFormat);
        return b;
    }();
    // Shared by the pushes of one test, so parameter sets seen in one packet are still known at a
    // later keyframe.
    ParamCache cache_;
    FakeEncoder encoder_;
};

// A mix track is put in front as soon as there are two sources. A single source keeps its own name
// and gets no mix, as the mix would repeat it.
TEST(ReplayBufferSetupTest, TracksFollowTheSources) {
    struct Case {
        std::vector<std::string> sources;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{}, {}},
        {{"Desktop"}, {"Desktop"}},
        {{"A", "B"}, {"Mix", "A", "B"}},
        {{"A", "B", "C"}, {"Mix", "A", "B", "C"}},
    };
    for (const auto& c : cases) {
        auto buffer = ReplayBuffer::create(10, c.sources);
        // The window is the replay length plus three seconds: 10 gives 13.
        EXPECT_EQ(buffer->window_hns(), 13 * kSecond);
        buffer->set_format(kFormat);
        ParamCache cache;
        FakeEncoder encoder;
        // The keyframe is there to make a snapshot possible; the track names are what is checked.
        buffer->ingest_video(VideoCodec::H264, {video_output(0, true)}, cache, encoder);
        const auto snap = buffer->snapshot(0);
        ASSERT_TRUE(snap);
        std::vector<std::string> names;
        for (const auto& t : snap->tracks) {
            names.push_back(t.name);
        }
        EXPECT_EQ(names, c.names);
    }
}

// A packet must be later than the newest one held. After 100, the second 100 is equal and 50 is
// earlier, so both go; 200 is the next to be kept.
TEST_F(ReplayBufferTest, PacketsThatDoNotAdvanceAreDropped) {
    push(100, true);
    push(100, false);
    push(50, false);
    push(200, false);
    EXPECT_THAT(snapshot_video_pts(0), ElementsAre(100, 200));
}

// Frames before a keyframe can't be decoded, so 1 and 2 are never shown and the clip begins at 3.
TEST_F(ReplayBufferTest, FirstKeyframeDiscardsWhatCameBefore) {
    push(1, false);
    push(2, false);
    EXPECT_FALSE(buffer_->snapshot(0));  // no keyframe yet
    push(3, true);
    push(4, false);
    EXPECT_THAT(snapshot_video_pts(0), ElementsAre(3, 4));
}

TEST_F(ReplayBufferTest, LongRunHoldsBetweenWindowAndOneMoreKeyframeInterval) {
    // 30 fps, keyframe every 2 s, window 33 s.
    const std::int64_t frame = kSecond / 30;
    // Two minutes of video, far longer than the window, so eviction has to go on working and not
    // just start correctly.
    for (int i = 0; i < 30 * 120; ++i) {
        const bool key = i % 60 == 0;
        push(i * frame, key);
        // Checked from 40 s on, when more than a full window has been pushed, and at keyframes,
        // when a group can have become free to leave.
        if (key && i >= 30 * 40) {
            const auto pts = snapshot_video_pts(0);
            // At the keyframe near 40 s the cutoff is near 7 s. The group from 6 s must stay
            // because it covers the cutoff, so the span is about 34 s, between the window and the
            // window plus one keyframe interval.
            const std::int64_t span = pts.back() - pts.front();
            EXPECT_GE(span, 33 * kSecond) << i;
            EXPECT_LT(span, 35 * kSecond) << i;
        }
    }
}

TEST_F(ReplayBufferTest, NextKeyframeExactlyAtCutoffEvictsTheGroupBeforeIt) {
    // window 33 s: keyframes at 0, 10 s and 43 s (cutoff 10 s).
    push_group(0, 10 * kSecond);
    push_group(10 * kSecond, 43 * kSecond);
    // The cutoff is now 43 - 33 = 10 s. The keyframe at 10 s can open the window by itself, so the
    // whole group from 0 s leaves. Had the comparison been strict, that group would have stayed.
    push(43 * kSecond, true);
    EXPECT_EQ(snapshot_video_pts(0).front(), 10 * kSecond);
    EXPECT_EQ(snapshot_video_pts(0).back(), 43 * kSecond);
    push(44 * kSecond - 1, true);  // cutoff just below 11 s: nothing more goes
    // Video leaves by whole groups. The keyframe after 10 s is at 43 s, past the cutoff, so the
    // group from 10 s is still needed.
    EXPECT_EQ(snapshot_video_pts(0).front(), 10 * kSecond);
}

TEST_F(ReplayBufferTest, AudioKeepsOneSecondAheadOfTheOldestVideo) {
    // The timestamps lie on both sides of the 9 s limit, one of them a single unit below it. With
    // no video yet the newest frame is at 12 s and the 33 s window reaches below zero, so nothing
    // is evicted before the video arrives.
    buffer_->push_audio(0,
                        audio_outputs({8 * kSecond, 9 * kSecond - 1, 9 * kSecond, 12 * kSecond}));
    buffer_->push_audio(1, audio_outputs({5 * kSecond, 9 * kSecond}));
    push_group(0, 10 * kSecond);
    push_group(10 * kSecond, 43 * kSecond);
    push(43 * kSecond, true);  // the oldest video is now 10 s: audio before 9 s goes
    // A format change empties only the video queue, so a keyframe at 0 s
    // makes every audio frame still held visible in a snapshot.
    VideoFormat other = kFormat;
    // A different frame rate alone makes this another format.
    other.fps = 60;
    buffer_->set_format(other);
    // The earlier timestamp is accepted after 43 s because the change of format left no video to
    // compare it with. Its own audio limit is -1 s, so this push evicts no audio.
    push(0, true);
    const auto snap = buffer_->snapshot(0);
    ASSERT_TRUE(snap);
    std::vector<std::int64_t> a, b;
    for (const auto& p : snap->tracks[0].packets) {
        a.push_back(p.pts);
    }
    for (const auto& p : snap->tracks[1].packets) {
        b.push_back(p.pts);
    }
    EXPECT_THAT(a, ElementsAre(9 * kSecond, 12 * kSecond));
    EXPECT_THAT(b, ElementsAre(9 * kSecond));
}

// While there is no video to measure from, the newest audio frame of any track sets the cutoff for
// them all. Otherwise sound would pile up without end as long as no picture comes.
TEST(ReplayBufferAudioTest, WithoutVideoAudioHoldsOneWindowFromTheNewestFrame) {
    auto buffer = ReplayBuffer::create(10, {"A", "B"});  // window 13 s
    buffer->set_format(kFormat);
    buffer->push_audio(1, audio_outputs({0, 1 * kSecond, 2 * kSecond}));
    // 14 - 13 = 1 s. The frame at 0 on the other track goes and the one exactly at 1 s stays.
    buffer->push_audio(0, audio_outputs({14 * kSecond}));   // cutoff 1 s across tracks
    // Two sources make tracks 0 to 2. If this frame still moved the newest time, the cutoff would
    // be 87 s and both other lists would be empty.
    buffer->push_audio(7, audio_outputs({100 * kSecond}));  // no such track: dropped
    ParamCache cache;
    FakeEncoder encoder;
    // A keyframe at -1 s makes the audio visible in a snapshot without
    // evicting it (audio cutoff -2 s).
    buffer->ingest_video(VideoCodec::H264, {video_output(-kSecond, true)}, cache, encoder);
    const auto snap = buffer->snapshot(0);
    ASSERT_TRUE(snap);
    std::vector<std::int64_t> a, b;
    for (const auto& p : snap->tracks[0].packets) {
        a.push_back(p.pts);
    }
    for (const auto& p : snap->tracks[1].packets) {
        b.push_back(p.pts);
    }
    EXPECT_THAT(a, ElementsAre(14 * kSecond));
    EXPECT_THAT(b, ElementsAre(1 * kSecond, 2 * kSecond));
}

TEST_F(ReplayBufferTest, SnapshotStartsOnTheLastKeyframeAtOrBeforeTheCut) {
    // Keyframes every 2 s over 10 s at 1 fps-ish spacing.
    for (int s = 0; s <= 10; ++s) {
        // Keyframes fall on the even seconds, so a cut at an odd second lies inside a group.
        push(s * kSecond, s % 2 == 0);
    }
    struct Case {
        std::uint32_t seconds;
        std::int64_t first;
    };
    // The cut is the newest frame minus the length: 10 - 5 = 5 s, which goes back to the keyframe
    // at 4 s, and 10 - 1 = 9 s, which goes back to 8 s. A clip can so be longer than asked, but
    // not shorter while enough is held.
    const Case cases[] = {
        {0, 0},            // everything
        {30, 0},           // longer than held: from the first keyframe
        {5, 4 * kSecond},  // cut at 5 s falls between 4 s and 6 s keyframes
        {4, 6 * kSecond},  // cut exactly on a keyframe
        {1, 8 * kSecond},
    };
    for (const auto& c : cases) {
        const auto pts = snapshot_video_pts(c.seconds);
        ASSERT_FALSE(pts.empty());
        EXPECT_EQ(pts.front(), c.first) << c.seconds;
        EXPECT_EQ(pts.back(), 10 * kSecond) << c.seconds;
    }
}

TEST_F(ReplayBufferTest, SnapshotSharesBytesAndCutsAudioAtTheFirstVideoPacket) {
    // The frame at -0.5 s is within the second of lead that the buffer keeps ahead of the video,
    // yet it must not reach the clip, where sound would begin before the picture.
    buffer_->push_audio(0, audio_outputs({-kSecond / 2, 0, kSecond}));
    push(0, true);
    push(kSecond / 30, false);
    const auto snap = buffer_->snapshot(0);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->format, kFormat);
    ASSERT_EQ(snap->video.size(), 2u);
    // Packet bytes are shared by reference count. A snapshot that copied them would have to move a
    // whole clip's worth of data.
    EXPECT_EQ(snap->video[0].data.use_count(), 2u);  // the buffer and the snapshot
    const auto again = buffer_->snapshot(0);
    EXPECT_EQ(again->video[0].data.data(), snap->video[0].data.data());
    std::vector<std::int64_t> audio;
    for (const auto& p : snap->tracks[0].packets) {
        audio.push_back(p.pts);
        // Audio packets count as keyframes, since a clip may begin at any of them.
        EXPECT_TRUE(p.keyframe);
    }
    EXPECT_THAT(audio, ElementsAre(0, kSecond));
}

TEST_F(ReplayBufferTest, AClipEndingAtThePressCutsEveryTrackThere) {
    // 30 fps video over 0..10 s with keyframes every 2 s; audio frames every
    // 1/48 s ahead of it on both tracks, up to 11 s.
    constexpr std::int64_t kFrame = kSecond / 30;
    // One audio frame lasts 213,333 units, about 21.3 ms.
    constexpr std::int64_t kAacFrame = 213'333;
    // Frames 0 to 300 inclusive: the last, at about 10 s, is a keyframe as well.
    for (std::int64_t frame = 0; frame <= 300; ++frame) {
        push(frame * kFrame, frame % 60 == 0);
    }
    std::vector<EncodedOutput> audio;
    for (std::int64_t t = 0; t <= 11 * kSecond; t += kAacFrame) {
        audio.push_back({{0x21, 0x10}, t, false});
    }
    // The mix track is pushed like the others; the buffer does no mixing here.
    for (std::size_t track = 0; track < buffer_->track_count(); ++track) {
        buffer_->push_audio(track, audio);
    }

    // 7.5 s is neither a keyframe nor the end of the recording, so both ends of the clip have to
    // be worked out from the press.
    const std::int64_t press = 7 * kSecond + kSecond / 2;
    // Five seconds back from 7.5 s is 2.5 s, inside the group that opens with frame 60. Counting
    // from the newest frame at 10 s would give frame 120 instead.
    const auto snap = buffer_->snapshot(5, press);
    ASSERT_TRUE(snap);
    // The window is counted back from the press: from the keyframe at 2 s.
    EXPECT_EQ(snap->video.front().pts, 60 * kFrame);
    // The press itself is excluded, and the last frame lies within one frame interval of it, so
    // nothing before the press is lost.
    EXPECT_LT(snap->video.back().pts, press);
    EXPECT_GE(snap->video.back().pts, press - kFrame);
    ASSERT_EQ(snap->tracks.size(), 3u);
    for (const auto& track : snap->tracks) {
        ASSERT_FALSE(track.packets.empty());
        // The last packet starts before the press and its end reaches it, so the sound covers the
        // clip right up to the press without running on.
        EXPECT_LT(track.packets.back().pts, press);
        EXPECT_GE(track.packets.back().pts + kAacFrame, press);
    }
    // A press before any frame of the buffer leaves nothing to save.
    EXPECT_FALSE(buffer_->snapshot(5, -kSecond));
    // Without a press the clip runs to the newest frame.
    EXPECT_EQ(buffer_->snapshot(5)->video.back().pts, 300 * kFrame);
}

// A pause in recording (a suspend, a stopped process, a clock jump): the
// video has no frames over it while the mixer fills it with silence. The
// clip holds at most the replay length of recorded time plus a keyframe
// interval, with no stretch over a second without picture or with the
// silence of the pause.
TEST(ReplayBufferGapTest, APauseInRecordingIsClosedUpInTheClip) {
    constexpr std::int64_t kFrame = kSecond / 30;
    constexpr std::int64_t kAacFrame = 213'333;
    constexpr std::int64_t kPress = 200 * kSecond;
    constexpr std::uint32_t kSeconds = 30;
    struct Case {
        const char* name;
        std::int64_t gap_end_before_press;
        std::int64_t gap_length;
        bool audio_ahead;  // the mixer catches up before the first frame after the pause
    };
    // Pauses lie before, inside and at the end of the 30 s that are saved. The last one, of 0.9 s,
    // is below the one-second limit and may stay in the clip as it is.
    const Case cases[] = {
        {"before the window", 40 * kSecond, 60 * kSecond, false},
        {"inside the window", 5 * kSecond, 60 * kSecond, false},
        {"inside, audio first", 5 * kSecond, 60 * kSecond, true},
        {"at the press", kSecond / 10, 60 * kSecond, false},
        {"two pauses", 5 * kSecond, 20 * kSecond, false},
        {"shorter than a second", 5 * kSecond, 9 * kSecond / 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = ReplayBuffer::create(kSeconds, {"Desktop", "Mic"});
        buffer->set_format(kFormat);
        ParamCache cache;
        FakeEncoder encoder;
        const std::int64_t gap_end = kPress - c.gap_end_before_press;
        std::vector<std::pair<std::int64_t, std::int64_t>> gaps = {
            {gap_end - c.gap_length, gap_end}};
        if (std::string_view(c.name) == "two pauses") {
            gaps.push_back({gap_end - 15 * kSecond - c.gap_length, gap_end - 15 * kSecond});
        }
        // Both ends are exclusive, so a frame exactly at the start or end of a pause is still
        // recorded.
        auto in_gap = [&](std::int64_t t) {
            for (const auto& [from, to] : gaps) {
                if (t > from && t < to) {
                    return true;
                }
            }
            return false;
        };
        std::int64_t next_audio = 0;
        // Half a second of lead decides whether the silence of a pause reaches the buffer before
        // the first frame after it or later, once some video has followed. Both orders must give
        // the same clip.
        const std::int64_t lead = c.audio_ahead ? kSecond / 2 : -kSecond / 2;
        // Starting at 60 makes the very first frame a keyframe.
        int since_key = 60;
        bool after_gap = false;
        for (std::int64_t t = 0; t < kPress; t += kFrame) {
            if (in_gap(t)) {
                after_gap = true;
                // Neither video nor audio is pushed during the pause. next_audio stays where it
                // was, so the loop below sends the whole backlog of silence after the pause.
                continue;
            }
            std::vector<EncodedOutput> audio;
            for (; next_audio <= t + lead; next_audio += kAacFrame) {
                audio.push_back({{0x21, 0x10}, next_audio, false});
            }
            for (std::size_t track = 0; track < buffer->track_count(); ++track) {
                buffer->push_audio(track, audio);
            }
            // Recording resumes with a keyframe, and the usual count of 60 frames starts again
            // from it.
            const bool key = since_key >= 60 || after_gap;
            since_key = key ? 1 : since_key + 1;
            after_gap = false;
            buffer->ingest_video(VideoCodec::H264, {video_output(t, key)}, cache, encoder);
        }
        std::vector<EncodedOutput> rest;
        // Sound runs a second past the press, so a lagging mixer can't be the reason for a track
        // that ends early.
        for (; next_audio < kPress + kSecond; next_audio += kAacFrame) {
            rest.push_back({{0x21, 0x10}, next_audio, false});
        }
        for (std::size_t track = 0; track < buffer->track_count(); ++track) {
            buffer->push_audio(track, rest);
        }

        const auto snap = buffer->snapshot(kSeconds, kPress);
        ASSERT_TRUE(snap);
        const auto& video = snap->video;
        // The last frame is shown for one interval as well, so the length of the picture is the
        // distance between the timestamps plus one frame.
        const std::int64_t span = video.back().pts - video.front().pts + kFrame;
        EXPECT_GE(span, kSeconds * kSecond);
        // At most one keyframe interval more than asked, 32 s and a frame, because the clip has to
        // start on a keyframe.
        EXPECT_LE(span, kSeconds * kSecond + kMaxKeyframeGapForTest + kFrame);
        // With the end fixed at the press and no large gaps left, a pause can be closed only by
        // moving what came before it to later times.
        EXPECT_GE(video.back().pts, kPress - kFrame);  // the clip still ends at the press
        for (std::size_t i = 1; i < video.size(); ++i) {
            ASSERT_LE(video[i].pts - video[i - 1].pts, kSecond) << i;
        }
        for (const auto& track : snap->tracks) {
            const auto& packets = track.packets;
            ASSERT_FALSE(packets.empty());
            // Sound starts with the picture: not before it, and less than one audio frame after
            // it.
            EXPECT_GE(packets.front().pts, video.front().pts);
            EXPECT_LT(packets.front().pts, video.front().pts + kAacFrame);
            EXPECT_GE(packets.back().pts + kAacFrame, kPress - kFrame);
            // As many frames of sound as the picture lasts: the silence of
            // the pause is gone, and nothing else is.
            const auto expected = static_cast<double>(span) / kAacFrame;
            // Two frames of tolerance for each pause, as audio frames rarely line up with its
            // edges, and one more for the ends of the clip. A minute of silence left in would add
            // about 2,800 packets.
            EXPECT_NEAR(static_cast<double>(packets.size()), expected, 2.0 * gaps.size() + 1);
            for (std::size_t i = 1; i < packets.size(); ++i) {
                ASSERT_LE(packets[i].pts - packets[i - 1].pts, kSecond) << i;
            }
        }
    }
}

TEST(ReplayBufferGapTest, APauseIsLoggedWithItsLength) {
    test::TempDir dir;
    open_log_in(dir.path());
    auto buffer = ReplayBuffer::create(30, {});
    buffer->set_format(kFormat);
    ParamCache cache;
    FakeEncoder encoder;
    const std::int64_t frame = kSecond / 30;
    buffer->ingest_video(VideoCodec::H264, {video_output(0, true), video_output(frame, false)},
                         cache, encoder);
    // The last frame was due to be followed one interval later, at 2 * frame. The new one comes
    // 60.1 s after that, so the length in the log leaves out the normal frame interval.
    buffer->ingest_video(VideoCodec::H264, {video_output(2 * frame + 601 * kSecond / 10, true)},
                         cache, encoder);
    // Closed before it is read, so that the file holds what was logged.
    close_log();
    EXPECT_THAT(test::read_file(log_path_in(dir.path())),
                ::testing::HasSubstr("recording paused for 60.1 s\n"));
}

TEST(ReplayBufferReachTest, ReachedOnceVideoAndEveryTrackHoldTheMoment) {
    ParamCache cache;
    FakeEncoder encoder;
    auto buffer = ReplayBuffer::create(30, {"Desktop", "Mic"});
    EXPECT_FALSE(buffer->reached(0));  // no format yet
    buffer->set_format(kFormat);
    buffer->ingest_video(VideoCodec::H264, {video_output(0, true)}, cache, encoder);
    // The newest video is at 1 s, so only the sound can keep that moment from being reached.
    buffer->ingest_video(VideoCodec::H264, {video_output(kSecond, false)}, cache, encoder);
    EXPECT_FALSE(buffer->reached(kSecond));  // the tracks are still empty
    buffer->push_audio(0, audio_outputs({kSecond}));
    buffer->push_audio(1, audio_outputs({kSecond}));
    // The slowest track decides: half a second is missing here although the other two tracks are
    // there.
    buffer->push_audio(2, audio_outputs({kSecond / 2}));
    EXPECT_FALSE(buffer->reached(kSecond));  // the second source lags
    // 10 ms short of the moment is enough, because an audio frame lasts about 21 ms and this one
    // still sounds at 1 s.
    buffer->push_audio(2, audio_outputs({kSecond - 100'000}));
    EXPECT_TRUE(buffer->reached(kSecond));
    // With the sound ahead, the newest frame shows its moment for one frame
    // interval.
    for (std::size_t track = 0; track < buffer->track_count(); ++track) {
        buffer->push_audio(track, audio_outputs({2 * kSecond}));
    }
    EXPECT_TRUE(buffer->reached(kSecond + kSecond / 30));
    // The interval is inclusive to the unit: 1 s plus 333,333 is reached and one unit more is not.
    EXPECT_FALSE(buffer->reached(kSecond + kSecond / 30 + 1));
}

TEST_F(ReplayBufferTest, FormatChangeEmptiesVideoOnly) {
    push(0, true);
    buffer_->push_audio(0, audio_outputs({0}));
    buffer_->set_format(kFormat);  // same format: nothing happens
    EXPECT_TRUE(buffer_->snapshot(0));
    VideoFormat taller = kFormat;
    // Height alone is enough to be another format. Video of two formats can't share one queue, as
    // a clip has a single format.
    taller.height = 1080;
    buffer_->set_format(taller);
    EXPECT_FALSE(buffer_->snapshot(0));
    push(kSecond, false);
    EXPECT_FALSE(buffer_->snapshot(0));  // nothing until a keyframe of the new format
    // The keyframe at 2 s opens the queue again, and the frame at 1 s is gone for good.
    push(2 * kSecond, true);
    const auto snap = buffer_->snapshot(0);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->format, taller);
    EXPECT_EQ(snap->video.front().pts, 2 * kSecond);
}

TEST(ReplayBufferFormatTest, NoFormatMeansNothingRecorded) {
    auto buffer = ReplayBuffer::create(30, {});
    ParamCache cache;
    FakeEncoder encoder;
    // The packet is a proper keyframe, so the missing format is the one reason for it to be
    // dropped.
    buffer->ingest_video(VideoCodec::H264, {video_output(0, true)}, cache, encoder);
    EXPECT_FALSE(buffer->snapshot(0));
}

TEST_F(ReplayBufferTest, KeyframesLeaveWithTheirParameterSets) {
    // No parameter sets anywhere yet: the encoder's sequence header fills the cache.
    encoder_.header = kParams;
    // The cache is empty and the packet has no parameter sets, so this is the one time the encoder
    // is asked.
    push(0, true);
    push(1, false);
    // In-band parameter sets replace the cache.
    Bytes in_band_params = {0, 0, 0, 1, 0x67, 100, 0, 0x28, 0xAC, 0, 0, 0, 1, 0x68, 0xCE};
    Bytes keyframe = in_band_params;
    keyframe.insert(keyframe.end(), kIdr.begin(), kIdr.end());
    // This keyframe brings its own sets. They replace those in the cache, and the packet is stored
    // as it came, without a second set in front.
    buffer_->ingest_video(VideoCodec::H264, {{keyframe, 2, false}}, cache_, encoder_);
    // A bare keyframe again: it must get the newer sets from the cache, not the encoder's older
    // ones.
    push(3, true);
    const auto snap = buffer_->snapshot(0);
    ASSERT_TRUE(snap);
    auto bytes = [&](std::size_t i) {
        return Bytes(snap->video[i].data.begin(), snap->video[i].data.end());
    };
    Bytes first = kParams;
    first.insert(first.end(), kIdr.begin(), kIdr.end());
    EXPECT_EQ(bytes(0), first);
    EXPECT_EQ(bytes(1), kInter);  // not a keyframe: untouched
    EXPECT_EQ(bytes(2), keyframe);
    Bytes last = in_band_params;
    last.insert(last.end(), kIdr.begin(), kIdr.end());
    EXPECT_EQ(bytes(3), last);
    EXPECT_EQ(encoder_.calls, 1);
    // The cache holds the bytes of the sets alone, without the frame that followed them.
    EXPECT_EQ(cache_.blob, in_band_params);
}

TEST(ReplayBufferIntakeTest, CleanPointFlagOrDetectionMakesKeyframes) {
    auto buffer = ReplayBuffer::create(30, {});
    buffer->set_format({640, 480, 30, VideoCodec::Av1});
    ParamCache cache;
    FakeEncoder encoder;
    encoder.header = {0xAA};  // never consulted for AV1
    const Bytes td = {0x12, 0x00};
    const Bytes key = {0x12, 0x00, 0x32, 0x02, 0x10, 0x00};
    const Bytes inter = {0x12, 0x00, 0x32, 0x02, 0x30, 0x00};
    // Keyframes are found in two ways here: the first packet has the flag but not the bytes, the
    // second has the bytes but not the flag. Without the flag the first would be dropped and two
    // packets would be left.
    buffer->ingest_video(VideoCodec::Av1, {{inter, 0, true}, {key, 1, false}, {inter, 2, false}},
                         cache, encoder);
    auto snap = buffer->snapshot(0);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->video.size(), 3u);  // the flagged packet counts as a keyframe
    EXPECT_EQ(encoder.calls, 0);

    const Bytes seq = {0x0A, 0x01, 0x00};
    // Built as the buffer should build it: delimiter, sequence header, then the keyframe without
    // its own two-byte delimiter.
    Bytes with_seq = td;
    with_seq.insert(with_seq.end(), seq.begin(), seq.end());
    with_seq.insert(with_seq.end(), key.begin() + 2, key.end());
    // The first packet fills the cache with its sequence header. The second has none and gets it
    // inserted, so it ends up equal to the first.
    buffer->ingest_video(VideoCodec::Av1, {{with_seq, 3, false}, {key, 4, false}}, cache, encoder);
    snap = buffer->snapshot(0);
    // The sequence header goes in after the temporal delimiter.
    EXPECT_EQ(Bytes(snap->video.back().data.begin(), snap->video.back().data.end()), with_seq);
}

TEST(ReplayBufferLogTest, FirstPacketIsDescribedOnce) {
    test::TempDir dir;
    open_log_in(dir.path());
    auto buffer = ReplayBuffer::create(30, {});
    buffer->set_format(kFormat);
    ParamCache cache;
    FakeEncoder encoder;
    // 15 bytes of parameter sets and 7 of frame give the 22 bytes in the log line.
    Bytes keyframe = kParams;
    keyframe.insert(keyframe.end(), kIdr.begin(), kIdr.end());
    buffer->ingest_video(VideoCodec::H264, {{keyframe, 0, false}, {kInter, 1, false}}, cache,
                         encoder);
    // A second call, so that a description repeated for each batch would be noticed too.
    buffer->ingest_video(VideoCodec::H264, {{kInter, 2, false}}, cache, encoder);
    close_log();
    const std::string log = test::read_file(log_path_in(dir.path()));
    EXPECT_THAT(log,
                ::testing::HasSubstr(
                    "video: first H.264 packet 22 bytes, keyframe true, params in-band true\n"));
    // The log is read by users: no dump of the packet's bytes.
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("00 00 00 01")));
    // The first and the last match are at the same place, so the text occurs once.
    EXPECT_EQ(log.find("video: first"), log.rfind("video: first"));
}

TEST(ReplayBufferConcurrency, WritersAndSnapshotsSeeConsistentQueues) {
    auto buffer = ReplayBuffer::create(1, {"A", "B"});  // window 4 s
    buffer->set_format(kFormat);
    std::atomic<bool> stop{false};
    std::thread video([&] {
        // The cache and the encoder belong to this thread alone; the buffer is what the threads
        // share.
        ParamCache cache;
        FakeEncoder encoder;
        encoder.header = kParams;
        // 50 s of video at 60 fps with a keyframe every half second, many times the window, so
        // groups are evicted while snapshots are taken.
        for (int i = 0; i < 3000; ++i) {
            buffer->ingest_video(VideoCodec::H264, {video_output(i * kSecond / 60, i % 30 == 0)},
                                 cache, encoder);
        }
        // The video thread alone has a fixed amount of work; the others run until it is done.
        stop = true;
    });
    std::thread audio([&] {
        for (int k = 0; !stop; ++k) {
            // The tracks take turns, so timestamps still rise within each one.
            buffer->push_audio(static_cast<std::size_t>(k % 3),
                               audio_outputs({static_cast<std::int64_t>(k) * 213'333}));
        }
    });
    std::vector<std::thread> savers;
    for (int s = 0; s < 2; ++s) {
        savers.emplace_back([&] {
            while (!stop) {
                if (auto snap = buffer->snapshot(2)) {
                    // A failed ASSERT returns from this lambda only, so the other threads go on
                    // and the joins below still finish.
                    ASSERT_TRUE(snap->video.front().keyframe);
                    for (std::size_t i = 1; i < snap->video.size(); ++i) {
                        ASSERT_LT(snap->video[i - 1].pts, snap->video[i].pts);
                    }
                    for (const auto& track : snap->tracks) {
                        for (const auto& p : track.packets) {
                            // Video and audio must come from one moment of the buffer. If a group
                            // were evicted between reading the two, sound could lie before the
                            // first picture.
                            ASSERT_GE(p.pts, snap->video.front().pts);
                        }
                    }
                }
            }
        });
    }
    video.join();
    audio.join();
    for (auto& t : savers) {
        t.join();
    }
    const auto last = buffer->snapshot(0);
    ASSERT_TRUE(last);
    // The window of 4 s plus at most one keyframe interval of half a second stays under 5 s.
    EXPECT_LT(last->video.back().pts - last->video.front().pts, 5 * kSecond);
}

}  // namespace
}  // namespace glintora
