/*
 * Checks the streaming MP4 writer by building small synthetic clips in memory, writing them to a
 * sink and reading the result back. Helpers make video packets and audio tracks whose sizes, times
 * and bytes vary predictably, so that a misplaced sample shows up. A writer is started on an empty
 * sink, takes pictures one at a time in time order, places sound between them and is then
 * finished. The result is compared with a reference: the one-shot writer's samples, the same clip
 * with its sound in memory, or edit list fields worked out by hand.
 */
#include "media/mp4_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/media/mp4_boxes.h"
#include "media/byte_source.h"
#include "media/codec.h"
#include "media/demux.h"

namespace glintora {
namespace {

using test::Bytes;
using test::bytes_of;
using test::child_boxes;
using test::find_box;
using test::join;
using ::testing::ElementsAre;

// Joined in front of kIdr for keyframes; a clip of kIdr alone is accepted by add_video but fails
// at finish, as RefusedClips shows.
const Bytes kParams = {0,    0, 0, 1, 0x67, 100,  0x00, 0x28, 0xAC,
                       0xD9, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
// Eight bytes long, so that video_frames can trim up to two from the end and still leave a
// distinct, non-empty frame.
const Bytes kInter = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x33};
const VideoFormat kFormat{1280, 720, 30, VideoCodec::H264};

Packet packet(const Bytes& bytes, std::int64_t pts, bool key) {
    return {SharedBytes::copy_of(bytes), pts, key};
}

// `frames` at 30 fps from 5 s, a keyframe with parameter sets every 30.
std::vector<Packet> video_frames(int frames) {
    std::vector<Packet> video;
    for (int i = 0; i < frames; ++i) {
        // Times count 100 ns units. Multiplying before dividing keeps the rounding from adding up:
        // frames 1, 2 and 3 come 333,333, 666,666 and exactly 1,000,000 after the first. The
        // 64-bit cast matters for the 1200-frame clip, as the product passes the 32-bit range at
        // frame 215.
        const std::int64_t pts = 50'000'000 + std::int64_t{i} * 10'000'000 / 30;
        // Inter frames cycle through 8, 7 and 6 bytes (frames 3, 1 and 2), so a sample given its
        // neighbour's size or offset is noticed.
        video.push_back(i % 30 == 0
                            ? packet(join({kParams, kIdr}), pts, true)
                            : packet(Bytes(kInter.begin(), kInter.end() - (i % 3)), pts, false));
    }
    return video;
}

Mp4AudioTrack audio_track(const std::string& name, std::int64_t first_pts, int frames) {
    Mp4AudioTrack track{name, {}, 192'000, 2};
    for (int k = 0; k < frames; ++k) {
        // Frames are 213,333 units apart, which is 1024 samples at 48 kHz. Sizes cycle from 10 to
        // 16 bytes and the fill byte is the frame number: frame 8 is eleven bytes of 8. Below 256
        // frames, no two in a track are alike.
        track.packets.push_back(
            packet(Bytes(10 + k % 7, static_cast<std::uint8_t>(k)), first_pts + k * 213'333, true));
    }
    return track;
}

std::vector<std::string> top_level(const Bytes& file) {
    std::vector<std::string> types;
    for (const auto& box : child_boxes(file)) {
        types.push_back(box.type);
    }
    return types;
}

Bytes sample_bytes(const Bytes& file, const Mp4Sample& sample) {
    // Sample offsets count from the start of the file, not from the media data, so they index the
    // file's bytes directly.
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(sample.offset),
                 file.begin() + static_cast<std::ptrdiff_t>(sample.offset + sample.size));
}

Result<std::vector<Mp4Track>> read_back(const Bytes& file) {
    MemorySource source(file);
    return read_mp4(source);
}

// The streamed file describes the same samples as write_mp4's: times,
// durations, sync marks, edit offsets and bytes; the sound is cut to the
// video's span and interleaved in the same order, with the index in front
// when it fits the room and after the data otherwise.
TEST(Mp4StreamWriterTest, SameClipAsTheOneShotWriterWithTheIndexFirstOrLast) {
    struct Case {
        const char* name;
        int frames;
        // The picture count announced to start. Announcing 90 leaves room for the index of 90
        // frames; announcing 0 for 1200 frames leaves too little, so moov lands after mdat and the
        // space in front stays free.
        std::size_t expected;
        int audio_frames;
        std::vector<std::string> layout;
    };
    const Case cases[] = {
        {"room for the index", 90, 90, 65, {"ftyp", "moov", "free", "free", "mdat"}},
        {"index beyond the room", 1200, 0, 30, {"ftyp", "free", "free", "mdat", "moov"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Packet> video = video_frames(c.frames);
        // One track starts 20 ms late and runs past the video's end, the
        // other starts before the video.
        const std::vector<Mp4AudioTrack> audio = {
            audio_track("Mix", video[0].pts + 200'000, c.audio_frames),
            audio_track("Desktop", video[0].pts - 500'000, c.audio_frames)};

        MemorySink one_shot;
        ASSERT_TRUE(write_mp4(one_shot, video, kFormat, audio));
        MemorySink streamed;
        auto writer = Mp4StreamWriter::start(streamed, kFormat, audio, c.expected);
        ASSERT_TRUE(writer) << writer.message();
        for (const Packet& p : video) {
            ASSERT_TRUE(writer->add_video(p));
        }
        // Checked before finish, so the count has to be kept up as pictures are added.
        EXPECT_EQ(writer->video_samples(), video.size());
        auto length = writer->finish();
        ASSERT_TRUE(length) << length.message();
        EXPECT_EQ(*length, streamed.bytes().size());
        EXPECT_EQ(top_level(streamed.bytes()), c.layout);

        auto expected = read_back(one_shot.bytes());
        auto got = read_back(streamed.bytes());
        ASSERT_TRUE(expected) << expected.message();
        ASSERT_TRUE(got) << got.message();
        ASSERT_EQ(got->size(), expected->size());
        // The same interleaving puts every sample a constant distance away.
        const std::int64_t shift = static_cast<std::int64_t>((*got)[0].samples[0].offset) -
                                   static_cast<std::int64_t>((*expected)[0].samples[0].offset);
        // Track 0 is the video and the sound tracks follow in the order given. The shift comes
        // from the first video sample alone, so a sound frame interleaved at another place in one
        // of the files breaks the equality below.
        for (std::size_t t = 0; t < got->size(); ++t) {
            const Mp4Track& g = (*got)[t];
            const Mp4Track& e = (*expected)[t];
            EXPECT_EQ(g.name, e.name);
            EXPECT_EQ(g.offset_hns, e.offset_hns);
            EXPECT_EQ(g.config, e.config);
            ASSERT_EQ(g.samples.size(), e.samples.size()) << t;
            for (std::size_t i = 0; i < g.samples.size(); ++i) {
                EXPECT_EQ(g.samples[i].time, e.samples[i].time);
                EXPECT_EQ(g.samples[i].duration, e.samples[i].duration);
                EXPECT_EQ(g.samples[i].sync, e.samples[i].sync);
                EXPECT_EQ(static_cast<std::int64_t>(g.samples[i].offset) -
                              static_cast<std::int64_t>(e.samples[i].offset),
                          shift);
                // Each side reads through its own file's offsets, so this also catches offsets
                // that agree with each other but point at the wrong bytes.
                EXPECT_EQ(sample_bytes(streamed.bytes(), g.samples[i]),
                          sample_bytes(one_shot.bytes(), e.samples[i]));
            }
        }
        // The durations in the headers agree as well.
        for (const char* path :
             {"moov/mvhd", "moov/trak#1/tkhd", "moov/trak#1/edts/elst", "moov/trak#2/mdia/mdhd"}) {
            EXPECT_EQ(bytes_of(find_box(streamed.bytes(), path)->payload),
                      bytes_of(find_box(one_shot.bytes(), path)->payload))
                << path;
        }
    }
}

// Sound from a frame source gives the same file as sound in memory, and no
// frame is read before the picture it precedes comes or more than once, so
// a long clip's sound is never all held at once; a frame that cannot be
// read fails the clip with the source's reason.
TEST(Mp4StreamWriterTest, SoundFromAFrameSourceIsReadOnlyAsItIsPlaced) {
    // Serves frames from packets in memory while logging the time of each one handed out, and can
    // be switched to fail instead.
    class Source final : public AudioFrameSource {
      public:
        explicit Source(const std::vector<Mp4AudioTrack>& audio)
            : frames_({audio[0].packets, audio[1].packets}) {}
        std::size_t frame_count(std::size_t track) const override {
            return frames_.frame_count(track);
        }
        std::int64_t frame_pts(std::size_t track, std::size_t frame) const override {
            return frames_.frame_pts(track, frame);
        }
        Result<std::span<const std::uint8_t>> read_frame(std::size_t track,
                                                         std::size_t frame) override {
            // Tested before logging, so a failed read leaves no entry in the log.
            if (failing) {
                return Error{"the disk is gone"};
            }
            read.push_back(frames_.frame_pts(track, frame));
            return frames_.read_frame(track, frame);
        }
        std::vector<std::int64_t> read;
        bool failing = false;

      private:
        PacketFrameSource frames_;
    };
    const std::vector<Packet> video = video_frames(90);
    const std::vector<Mp4AudioTrack> audio = {audio_track("Mix", video[0].pts + 200'000, 65),
                                              audio_track("Desktop", video[0].pts - 500'000, 65)};
    MemorySink in_memory;
    auto expected = Mp4StreamWriter::start(in_memory, kFormat, audio, video.size());
    ASSERT_TRUE(expected);
    for (const Packet& p : video) {
        ASSERT_TRUE(expected->add_video(p));
    }
    ASSERT_TRUE(expected->finish());

    // The descriptions keep name, format and priming but lose their packets, so the sound in the
    // output has to come from the source.
    std::vector<Mp4AudioTrack> described = audio;
    for (Mp4AudioTrack& track : described) {
        track.packets.clear();
    }
    Source source(audio);
    MemorySink streamed;
    auto writer = Mp4StreamWriter::start(streamed, kFormat, described, source, video.size());
    ASSERT_TRUE(writer);
    EXPECT_TRUE(source.read.empty());
    for (const Packet& p : video) {
        ASSERT_TRUE(writer->add_video(p));
        // The whole log is checked after each picture. When the second arrives, 333,333 after the
        // first, the Mix frame at 200,000 may have been read, but not the next at 413,333.
        for (const std::int64_t pts : source.read) {
            ASSERT_LT(pts, p.pts);
        }
    }
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(streamed.bytes(), in_memory.bytes());
    // Sorting a copy brings repeats side by side, where adjacent_find sees them. The two tracks
    // start 700,000 apart, which is no multiple of 213,333, so they never share a time and a
    // repeat means a frame read twice.
    std::vector<std::int64_t> once = source.read;
    std::sort(once.begin(), once.end());
    EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end());

    Source failing(audio);
    failing.failing = true;
    MemorySink cut;
    auto broken = Mp4StreamWriter::start(cut, kFormat, described, failing, video.size());
    // Starting succeeds even with a failing source, because no frame is read until pictures
    // arrive.
    ASSERT_TRUE(broken);
    // Declared outside the loop so that the status that stopped it can still be examined
    // afterwards.
    Status added;
    for (const Packet& p : video) {
        if (added = broken->add_video(p); !added) {
            break;
        }
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.message(), "the disk is gone");
}

// A re-encoded track starts with the encoder's priming: the edit list
// presents its media from that sample on, after any empty edit.
TEST(Mp4StreamWriterTest, PrimingIsSkippedByTheEditList) {
    const std::vector<Packet> video = video_frames(60);  // 2 s
    Mp4AudioTrack primed = audio_track("Mix", video[0].pts, 20);
    primed.priming = 1024;
    Mp4AudioTrack late = audio_track("Game", video[0].pts + 200'000, 20);
    late.priming = 1024;
    MemorySink sink;
    auto writer = Mp4StreamWriter::start(sink, kFormat, {primed, late}, video.size());
    ASSERT_TRUE(writer);
    for (const Packet& p : video) {
        ASSERT_TRUE(writer->add_video(p));
    }
    ASSERT_TRUE(writer->finish());

    // 20 frames of 1024 samples less the priming: 19 x 1024 / 48 kHz = 405 ms.
    EXPECT_EQ(
        bytes_of(find_box(sink.bytes(), "moov/trak#1/edts/elst")->payload),
        join({test::u32(0), test::u32(1), test::u32(405), test::u32(1024), test::u32(0x10000)}));
    // Two entries here: an empty edit of 20 ms, marked by media time 0xFFFFFFFF, delays the track,
    // then 405 ms play from sample 1024. Durations are in the movie's milliseconds but the media
    // start is in audio samples; 0x10000 is normal speed in 16.16 fixed point.
    EXPECT_EQ(bytes_of(find_box(sink.bytes(), "moov/trak#2/edts/elst")->payload),
              join({test::u32(0), test::u32(2), test::u32(20), test::u32(0xFFFFFFFF),
                    test::u32(0x10000), test::u32(405), test::u32(1024), test::u32(0x10000)}));
    // Reading back must keep the two effects apart: the priming returns as media_start, and just
    // the empty edit, 20 ms or 200,000 units, as offset_hns.
    auto tracks = read_back(sink.bytes());
    ASSERT_TRUE(tracks) << tracks.message();
    EXPECT_EQ((*tracks)[1].media_start, 1024);
    EXPECT_EQ((*tracks)[1].offset_hns, 0);
    EXPECT_EQ((*tracks)[2].media_start, 1024);
    EXPECT_EQ((*tracks)[2].offset_hns, 200'000);
    // The movie lasts as long as its longest presented track: the video.
    EXPECT_EQ(test::read_u32(find_box(sink.bytes(), "moov/mvhd")->payload, 16), 2000u);
}

// One writer goes through several refusals in a row, so the order of the calls matters: a refused
// finish or picture must leave it able to accept the keyframe that follows.
TEST(Mp4StreamWriterTest, RefusedClips) {
    MemorySink sink;
    auto writer = Mp4StreamWriter::start(sink, kFormat, {}, 10);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->finish().message(), "no video frames");
    EXPECT_EQ(writer->add_video(packet(kInter, 0, false)).message(),
              "clip does not start on a keyframe");
    ASSERT_TRUE(writer->add_video(packet(kIdr, 0, true)));
    // Has the same time as the keyframe before it: an equal time is refused too, so picture times
    // must strictly increase.
    EXPECT_EQ(writer->add_video(packet(kInter, 0, false)).message(), "video packets out of order");
    EXPECT_EQ(writer->finish().message(), "missing codec parameter sets");

    MemorySink used;
    // Any bytes already in the sink make start itself fail, before a picture is offered.
    ASSERT_TRUE(used.write(kIdr));
    EXPECT_EQ(Mp4StreamWriter::start(used, kFormat, {}, 10).message(), "the file is not empty");
}

}  // namespace
}  // namespace glintora
