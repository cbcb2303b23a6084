/*
 * Drives write_mp4 with small hand-made clips and compares the resulting file box by box, then
 * reads such files back through read_mp4 and tests FileSink on real files. Packet times go in as
 * 100 ns units and are expected back as 90 kHz video ticks, 48 kHz audio ticks and milliseconds in
 * the movie header. The helper write turns a clip into bytes, and payload then picks one box out
 * of them by its path. Two custom sinks replace MemorySink where the output is too large to hold
 * or a write has to fail.
 */
#include "media/mp4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/media/mp4_boxes.h"
#include "media/codec.h"
#include "media/demux.h"
#include "media/mp4_movie.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::Bytes;
using test::bytes_of;
using test::find_box;
using test::join;
using test::read_u32;
using test::read_u64;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Packet times count units of 100 ns, so a 30 fps frame lasts about 333'333 of them and one 90 kHz
// tick about 111.
constexpr std::int64_t kSecond = 10'000'000;
// Two NAL units with start codes: the SPS fills the first 10 bytes and the PPS follows.
// RefusedClipsWriteNothing cuts at byte 10 to get an SPS alone, so a change of the SPS length has
// to be repeated there.
const Bytes kParams = {0,    0, 0, 1, 0x67, 100,  0x00, 0x28, 0xAC,
                       0xD9, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80};
const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
// The low five bits of the byte after the start code are the NAL type: 0x65 gives 5, an IDR slice,
// and 0x41 in kInter gives 1, a non-IDR slice.
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kInter = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x33};
const VideoFormat kFormat{1280, 720, 30, VideoCodec::H264};

Packet packet(const Bytes& bytes, std::int64_t pts, bool key) {
    return {SharedBytes::copy_of(bytes), pts, key};
}

// The clip starts at 5 s instead of 0, so a test fails if absolute times reach the file. Relative
// to the first frame, 333'333 and 666'667 units round to 3,000 and 6,000 ticks at 90 kHz.
std::vector<Packet> three_frames() {
    return {packet(join({kAud, kParams, kIdr}), 5 * kSecond, true),
            packet(join({kAud, kInter}), 5 * kSecond + 333'333, false),
            packet(join({kAud, kInter, kInter}), 5 * kSecond + 666'667, false)};
}

// Frame k is 10 + k bytes long and filled with the value k, so a size or offset taken from another
// frame shows up. The step of 213'333 units is 21.33 ms, the 1,024 samples of one frame at 48 kHz.
Mp4AudioTrack audio_track(const std::string& name, std::int64_t first_pts, int frames) {
    Mp4AudioTrack track{name, {}, 192'000, 2};
    for (int k = 0; k < frames; ++k) {
        track.packets.push_back(
            packet(Bytes(10 + k, static_cast<std::uint8_t>(k)), first_pts + k * 213'333, true));
    }
    return track;
}

// Besides returning the file, this checks that the count reported by write_mp4 equals the bytes
// the sink received. A refused clip only records a failure, and the caller goes on with whatever
// the sink holds.
Bytes write(std::span<const Packet> video, std::span<const Mp4AudioTrack> audio,
            const VideoFormat& format = kFormat) {
    MemorySink sink;
    auto written = write_mp4(sink, video, format, audio);
    EXPECT_TRUE(written) << (written ? "" : written.message());
    if (written) {
        EXPECT_EQ(*written, sink.bytes().size());
    }
    return sink.bytes();
}

// A missing box records a failure that names the path and yields an empty vector, so callers that
// index into the result check its size or count first where a wrong layout would make them read
// past the end.
Bytes payload(const Bytes& file, const std::string& path) {
    const auto found = find_box(file, path);
    EXPECT_TRUE(found) << path;
    return found ? bytes_of(found->payload) : Bytes{};
}

// Reads whole 32-bit values from byte first onwards. One to three leftover bytes are dropped, and
// a payload shorter than first + 4 gives an empty list.
std::vector<std::uint32_t> u32_list(const Bytes& p, std::size_t first) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = first; at + 4 <= p.size(); at += 4) {
        out.push_back(read_u32(p, at));
    }
    return out;
}

// The identity matrix as movie and track headers store it. 1.0 is 0x10000 in the 16.16 entries but
// 0x40000000 in the last one, which is 2.30 fixed point.
Bytes matrix() {
    return join({test::u32(0x10000), test::u32(0), test::u32(0), test::u32(0), test::u32(0x10000),
                 test::u32(0), test::u32(0), test::u32(0), test::u32(0x40000000)});
}

TEST(Mp4WriterTest, BoxLayoutOfAClipWithOneAudioTrack) {
    const auto video = three_frames();
    // Audio starts 20 ms after the video; frames past the clip span are cut.
    const std::vector<Mp4AudioTrack> audio = {audio_track("Mix", 5 * kSecond + 200'000, 6)};
    const Bytes file = write(video, audio);

    std::vector<std::string> top;
    for (const auto& b : test::child_boxes(file)) {
        top.push_back(b.type);
    }
    // With moov ahead of mdat, the sample offsets stored inside moov depend on the size of moov
    // itself.
    EXPECT_THAT(top, ElementsAre("ftyp", "moov", "mdat"));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32),
              join({test::u32(32), Bytes{'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, test::u32(512),
                    Bytes{'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4',
                          '1'}}));

    // Video: 3 x 3,000 at 90 kHz = 100 ms. Audio: frames at 20, 41.3, 62.7,
    // 84 ms (4 x 1,024 at 48 kHz = 85.3 ms) after a 20 ms empty edit.
    EXPECT_EQ(payload(file, "moov/mvhd"),
              join({test::u32(0), test::u32(0), test::u32(0), test::u32(1000), test::u32(105),
                    test::u32(0x10000), test::u16(0x100), Bytes(10, 0), matrix(), Bytes(24, 0),
                    test::u32(3)}));
    // The track header counts in the movie timescale of 1000, so the 100 ms are 100 here and 9000
    // in the 90 kHz mdhd below. Width and height are 16.16 fixed point, hence the shifts.
    EXPECT_EQ(payload(file, "moov/trak#0/tkhd"),
              join({test::u32(3), test::u32(0), test::u32(0), test::u32(1), test::u32(0),
                    test::u32(100), Bytes(8, 0), test::u16(0), test::u16(0), test::u16(0),
                    test::u16(0), matrix(), test::u32(1280 << 16), test::u32(720 << 16)}));
    // 105 is the 20 ms delay plus 85 ms of sound. That is longer than the video, so the same
    // number is the duration in mvhd.
    EXPECT_EQ(payload(file, "moov/trak#1/tkhd"),
              join({test::u32(3), test::u32(0), test::u32(0), test::u32(2), test::u32(0),
                    test::u32(105), Bytes(8, 0), test::u16(0), test::u16(1), test::u16(0x100),
                    test::u16(0), matrix(), test::u32(0), test::u32(0)}));
    EXPECT_FALSE(find_box(file, "moov/trak#0/edts"));
    // Two edits: media time 0xFFFFFFFF, which is -1, marks 20 ms of nothing, then 85 ms play from
    // media time 0. The video track starts at 0 and so has no edit list.
    EXPECT_EQ(payload(file, "moov/trak#1/edts/elst"),
              join({test::u32(0), test::u32(2), test::u32(20), test::u32(0xFFFFFFFF),
                    test::u32(0x10000), test::u32(85), test::u32(0), test::u32(0x10000)}));
    // 0x55C4 is the language code "und", packed as three 5-bit letters counted from 1: 21, 14 and
    // 4.
    EXPECT_EQ(payload(file, "moov/trak#0/mdia/mdhd"),
              join({test::u32(0), test::u32(0), test::u32(0), test::u32(90000), test::u32(9000),
                    test::u16(0x55C4), test::u16(0)}));
    EXPECT_EQ(payload(file, "moov/trak#1/mdia/mdhd"),
              join({test::u32(0), test::u32(0), test::u32(0), test::u32(48000), test::u32(4096),
                    test::u16(0x55C4), test::u16(0)}));
    EXPECT_EQ(payload(file, "moov/trak#0/mdia/hdlr"),
              join({test::u32(0), test::u32(0), Bytes{'v', 'i', 'd', 'e'}, Bytes(12, 0),
                    Bytes{'V', 'i', 'd', 'e', 'o', 0}}));
    EXPECT_EQ(payload(file, "moov/trak#1/mdia/hdlr"),
              join({test::u32(0), test::u32(0), Bytes{'s', 'o', 'u', 'n'}, Bytes(12, 0),
                    Bytes{'M', 'i', 'x', 0}}));
    EXPECT_EQ(payload(file, "moov/trak#0/mdia/minf/vmhd"), join({test::u32(1), Bytes(8, 0)}));
    EXPECT_EQ(payload(file, "moov/trak#1/mdia/minf/smhd"), join({test::u32(0), Bytes(4, 0)}));
    // Flag 1 on the url entry says that the media is in this same file, so the entry ends without
    // a location.
    EXPECT_EQ(
        payload(file, "moov/trak#0/mdia/minf/dinf/dref"),
        join({test::u32(0), test::u32(1), test::u32(12), Bytes{'u', 'r', 'l', ' '}, test::u32(1)}));

    const std::string vstbl = "moov/trak#0/mdia/minf/stbl/";
    const std::string astbl = "moov/trak#1/mdia/minf/stbl/";
    std::vector<std::string> stbl_children;
    for (const auto& b : test::child_boxes(payload(file, "moov/trak#0/mdia/minf/stbl"))) {
        stbl_children.push_back(b.type);
    }
    // ElementsAre fixes the order as well as the set. There is no ctts box, so frames are shown in
    // the order they are stored.
    EXPECT_THAT(stbl_children, ElementsAre("stsd", "stts", "stss", "stsc", "stsz", "co64"));

    const Bytes entry = payload(file, vstbl + "stsd/avc1");
    // The entry has 78 bytes of fixed fields before its child boxes. This has to be an ASSERT, as
    // the iterators below would run past the end of a shorter entry.
    ASSERT_GE(entry.size(), 78u);
    EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 24),
              join({Bytes(6, 0), test::u16(1), Bytes(16, 0)}));
    EXPECT_EQ(read_u32(entry, 24), (1280u << 16) | 720u);
    // The name field is always 32 bytes: a length byte, here 14, then the characters, then zeros.
    Bytes compressor = {14, 'G', 'l', 'i', 'n', 't', 'o', 'r', 'a', ' ', 'H', '.', '2', '6', '4'};
    compressor.resize(32, 0);
    EXPECT_EQ(Bytes(entry.begin() + 42, entry.begin() + 74), compressor);
    EXPECT_EQ(Bytes(entry.begin() + 74, entry.begin() + 78), (Bytes{0x00, 0x18, 0xFF, 0xFF}));
    EXPECT_EQ(payload(file, vstbl + "stsd/avc1/avcC"),
              *build_config_record(VideoCodec::H264, kParams));
    EXPECT_EQ(test::child_boxes(std::span(entry).subspan(78)).size(), 1u);  // nothing but avcC

    // The 192'000 given by audio_track comes back twice as 0x0002EE00. Each length byte covers the
    // nested descriptors too: 0x19 is 25, made of 3 bytes of its own, 19 for the 0x04 descriptor
    // and 3 for the 0x06 one.
    EXPECT_EQ(payload(file, astbl + "stsd/mp4a/esds"),
              (Bytes{0,    0,    0,    0,    0x03, 0x19, 0x00, 0x00, 0x00, 0x04, 0x11,
                     0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02,
                     0xEE, 0x00, 0x05, 0x02, 0x11, 0x90, 0x06, 0x01, 0x02}));
    const Bytes mp4a = payload(file, astbl + "stsd/mp4a");
    // The sample rate is 16.16 fixed point: 48,000 << 16 is 0xBB800000.
    EXPECT_EQ(Bytes(mp4a.begin(), mp4a.begin() + 28),
              join({Bytes(6, 0), test::u16(1), Bytes(8, 0), test::u16(2), test::u16(16),
                    Bytes(4, 0), test::u32(0xBB800000)}));

    EXPECT_EQ(payload(file, vstbl + "stts"),
              join({test::u32(0), test::u32(1), test::u32(3), test::u32(3000)}));
    // Four of the six frames remain. The fifth would start at 105.3 ms, after the 100 ms of video
    // have ended.
    EXPECT_EQ(payload(file, astbl + "stts"),
              join({test::u32(0), test::u32(1), test::u32(4), test::u32(1024)}));
    // Sample numbers in stss count from 1, so this names the first frame. Leaving the box out, as
    // the audio track does, means that every sample is a sync sample.
    EXPECT_EQ(payload(file, vstbl + "stss"), join({test::u32(0), test::u32(1), test::u32(1)}));
    EXPECT_FALSE(find_box(file, astbl + "stss"));
    // One run, from chunk 1 on, with one sample per chunk. That is why co64 has an entry for each
    // sample and 8 + 8 * i below finds sample i.
    EXPECT_EQ(payload(file, vstbl + "stsc"),
              join({test::u32(0), test::u32(1), test::u32(1), test::u32(1), test::u32(1)}));
    EXPECT_FALSE(find_box(file, vstbl + "stco"));

    // Every sample sits where co64 says, in its MP4 form, and the samples
    // are interleaved by time with video first at equal times.
    std::vector<std::pair<std::uint64_t, Bytes>> expected;
    const Bytes vstsz = payload(file, vstbl + "stsz");
    const Bytes vco64 = payload(file, vstbl + "co64");
    // A common size of 0 means that the samples have their own sizes, listed from byte 12 after
    // the count at byte 8.
    EXPECT_EQ(read_u32(vstsz, 4), 0u);
    ASSERT_EQ(read_u32(vstsz, 8), 3u);
    ASSERT_EQ(read_u32(vco64, 4), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Bytes sample = to_mp4_sample(VideoCodec::H264, video[i].data);
        EXPECT_EQ(read_u32(vstsz, 12 + 4 * i), sample.size());
        expected.emplace_back(read_u64(vco64, 8 + 8 * i), sample);
    }
    const Bytes astsz = payload(file, astbl + "stsz");
    const Bytes aco64 = payload(file, astbl + "co64");
    ASSERT_EQ(read_u32(astsz, 8), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        expected.emplace_back(read_u64(aco64, 8 + 8 * k), bytes_of(audio[0].packets[k].data));
    }
    // Pairs compare by offset first, so sorting puts the samples of both tracks in file order.
    std::sort(expected.begin(), expected.end());
    const auto mdat = find_box(file, "mdat");
    ASSERT_TRUE(mdat);
    std::uint64_t at = static_cast<std::uint64_t>(mdat->payload.data() - file.data());
    EXPECT_EQ(read_u32(file, at - 8), mdat->payload.size() + 8);
    // Each sample has to start where the one before it ended, and the last has to end with the
    // file. Together this rules out gaps, overlaps and stray bytes in mdat.
    for (const auto& [offset, bytes] : expected) {
        EXPECT_EQ(offset, at);
        EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + bytes.size()), bytes);
        at += bytes.size();
    }
    EXPECT_EQ(at, file.size());
    // Interleave: v0 (0 ms), a0 (20 ms), a1 (41 ms), v1 (33 ms) sorts as v0 a0 v1 a1 ...
    EXPECT_LT(read_u64(vco64, 8), read_u64(aco64, 8));
    EXPECT_LT(read_u64(aco64, 8), read_u64(vco64, 16));
    EXPECT_LT(read_u64(vco64, 16), read_u64(aco64, 16));
}

// A frame lasts until the next one's rounded 90 kHz time, but at least 1 tick, and the last frame
// gets 90,000 / fps. Times 0, 1 and 333'333 round to 0, 0 and 3,000, so the durations are 1, 3,000
// and 3,000, stored as the runs {1, 1} and {2, 3000}.
TEST(Mp4WriterTest, VideoDurationsAt90kHz) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> pts;
        std::uint32_t fps;
        std::vector<std::uint32_t> stts;  // (count, delta) pairs
    };
    const Case cases[] = {
        {"30 fps", {0, 333'333, 666'667}, 30, {3, 3000}},
        {"rounded times that coincide get 1", {0, 1, 333'333}, 30, {1, 1, 2, 3000}},
        {"the last frame gets the frame duration", {0, 166'667}, 60, {2, 1500}},
        {"fps 0 counts as 1", {0, kSecond}, 0, {2, 90000}},
        {"uneven gaps", {0, 400'000, 700'000}, 30, {1, 3600, 1, 2700, 1, 3000}},
    };
    for (const auto& c : cases) {
        std::vector<Packet> video;
        for (std::size_t i = 0; i < c.pts.size(); ++i) {
            video.push_back(packet(i == 0 ? join({kParams, kIdr}) : kInter, c.pts[i], i == 0));
        }
        VideoFormat format = kFormat;
        format.fps = c.fps;
        const Bytes file = write(video, {}, format);
        const Bytes stts = payload(file, "moov/trak/mdia/minf/stbl/stts");
        EXPECT_EQ(read_u32(stts, 4), c.stts.size() / 2) << c.what;
        EXPECT_EQ(u32_list(stts, 8), c.stts) << c.what;
    }
}

// The empty sink shows that a clip is checked before its first byte goes out. The second clip is
// refused although its second frame is a keyframe with parameter sets, because the first frame
// decides.
TEST(Mp4WriterTest, RefusedClipsWriteNothing) {
    struct Case {
        std::vector<Packet> video;
        const char* message;
    };
    const Case cases[] = {
        {{}, "no video frames"},
        {{packet(kInter, 0, false), packet(join({kParams, kIdr}), 1, true)},
         "clip does not start on a keyframe"},
        {{packet(kIdr, 0, true), packet(kInter, 1, false)}, "missing codec parameter sets"},
        // Parameter sets that give no record (an SPS without a PPS).
        {{packet(join({Bytes(kParams.begin(), kParams.begin() + 10), kIdr}), 0, true)},
         "missing codec parameter sets"},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        auto written = write_mp4(sink, c.video, kFormat, {});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.message(), c.message);
        EXPECT_TRUE(sink.bytes().empty());
    }
}

// The opening keyframe has no parameter sets, which is allowed as long as a later keyframe brings
// them. The sets in the second packet are passed over because that packet is not a keyframe.
TEST(Mp4WriterTest, ConfigurationComesFromTheFirstKeyframeWithParameterSets) {
    const Bytes other_params = {0, 0, 0, 1, 0x67, 77, 0x40, 0x1F, 0xAB, 0, 0, 0, 1, 0x68, 0xCE};
    const std::vector<Packet> video = {packet(kIdr, 0, true),
                                       packet(join({other_params, kInter}), 1, false),
                                       packet(join({kParams, kIdr}), 2, true)};
    const Bytes file = write(video, {});
    EXPECT_EQ(payload(file, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC"),
              *build_config_record(VideoCodec::H264, kParams));
}

TEST(Mp4WriterTest, TrackCountsFlagsAndEmptyAudio) {
    const auto video = three_frames();
    {
        const Bytes file = write(video, {});
        EXPECT_EQ(test::child_boxes(payload(file, "moov")).size(), 2u);  // mvhd, trak
        // Byte 96 of mvhd is the next free track ID, one more than the number of tracks: 2 for
        // video alone, 4 with two audio tracks.
        EXPECT_EQ(read_u32(payload(file, "moov/mvhd"), 96), 2u);
    }
    // Nothing inside the clip span for the second track, the first track
    // starts with the video. Both audio tracks are in alternate group 1.
    const std::vector<Mp4AudioTrack> audio = {audio_track("Mix", 5 * kSecond, 2),
                                              audio_track("Mic", 7 * kSecond, 3)};
    const Bytes file = write(video, audio);
    EXPECT_EQ(read_u32(payload(file, "moov/mvhd"), 96), 4u);
    // Bit 0 of the flags enables a track and bit 1 puts it in the movie. So 3 is a track that
    // plays by default, and 2 is one that is present but switched off.
    EXPECT_EQ(read_u32(payload(file, "moov/trak#1/tkhd"), 0), 3u);
    EXPECT_EQ(read_u32(payload(file, "moov/trak#2/tkhd"), 0), 2u);
    // Bytes 32 to 35 hold the layer and then the alternate group, so the mask keeps the group.
    EXPECT_EQ(read_u32(payload(file, "moov/trak#1/tkhd"), 32) & 0xFFFF, 1u);  // alternate group
    EXPECT_EQ(read_u32(payload(file, "moov/trak#2/tkhd"), 32) & 0xFFFF, 1u);
    EXPECT_FALSE(find_box(file, "moov/trak#1/edts"));  // offset 0
    EXPECT_FALSE(find_box(file, "moov/trak#2/edts"));
    // A track without samples keeps its sample tables, each with a count of zero, so the file
    // stays well formed.
    const std::string empty = "moov/trak#2/mdia/minf/stbl/";
    EXPECT_EQ(payload(file, empty + "stts"), join({test::u32(0), test::u32(0)}));
    EXPECT_EQ(payload(file, empty + "stsz"), join({test::u32(0), test::u32(0), test::u32(0)}));
    EXPECT_EQ(payload(file, empty + "co64"), join({test::u32(0), test::u32(0)}));
    EXPECT_EQ(payload(file, "moov/trak#2/mdia/hdlr").back(), 0);
}

// Counts what it is given and keeps only the first bytes.
class CountingSink final : public ByteSink {
  public:
    Status write(std::span<const std::uint8_t> bytes) override {
        // The min keeps this unsigned subtraction from wrapping. Once kept is full, room is 0 and
        // later writes only add to total.
        const std::size_t room = kKeep - std::min(kKeep, kept.size());
        kept.insert(kept.end(), bytes.begin(), bytes.begin() + std::min(bytes.size(), room));
        total += bytes.size();
        return {};
    }
    // Has to cover ftyp, moov and the mdat header, which the test reads from kept. The co64 and
    // stsz tables for 4,096 audio frames take about 48 KiB, so 256 KiB leaves plenty of room.
    static constexpr std::size_t kKeep = 256 << 10;
    Bytes kept;
    std::uint64_t total = 0;
};

// The 32-bit size field counts the 8 header bytes too. A payload of 2^32 - 9 gives 2^32 - 1, which
// just fits, while 2^32 - 8 gives 2^32 and needs the 64-bit form.
TEST(Mp4WriterTest, PayloadsFrom4GiBMinus8UseThe64BitMdatHeader) {
    const std::vector<Packet> video = {packet(join({kParams, kIdr}), 0, true)};
    const std::uint64_t video_size = to_mp4_sample(VideoCodec::H264, video[0].data).size();
    const SharedBytes mebibyte = SharedBytes::copy_of(Bytes(1 << 20, 0x77));
    for (const std::uint64_t payload_size : {(1ULL << 32) - 8, (1ULL << 32) - 9}) {
        // 4,095 frames share one 1 MiB block; the last one makes up the rest.
        Mp4AudioTrack track{"Mix", {}, 192'000, 2};
        for (int k = 0; k < 4095; ++k) {
            track.packets.push_back({mebibyte, 0, true});
        }
        // 4,095 MiB is 2^32 - 2^20, so the last frame comes to just under 1 MiB and the total hits
        // the wanted size to the byte.
        const std::uint64_t rest = payload_size - video_size - 4095ULL * (1 << 20);
        track.packets.push_back(packet(Bytes(rest, 0x11), 0, true));
        CountingSink sink;
        VideoFormat format = kFormat;
        format.fps = 1;
        auto written = write_mp4(sink, video, format, std::vector<Mp4AudioTrack>{track});
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, sink.total);
        const auto moov = test::child_boxes(sink.kept)[1];
        ASSERT_EQ(moov.type, "moov");
        // moov follows the 32 bytes of ftyp, so mdat starts at 32 plus the size of moov.
        const std::size_t mdat_at = 32 + moov.whole.size();
        const bool large = payload_size + 8 > 0xFFFFFFFFULL;
        const std::size_t header = large ? 16 : 8;
        EXPECT_EQ(*written, mdat_at + header + payload_size);
        EXPECT_EQ(mdat_header(payload_size).size(), header);
        // A size field of 1 announces a 64-bit size after the type, and that size counts all 16
        // header bytes.
        EXPECT_EQ(
            Bytes(sink.kept.begin() + mdat_at, sink.kept.begin() + mdat_at + header),
            large ? join({test::u32(1), Bytes{'m', 'd', 'a', 't'}, test::u64(payload_size + 16)})
                  : join({test::u32(payload_size + 8), Bytes{'m', 'd', 'a', 't'}}));
        const Bytes co64 =
            payload(Bytes(moov.whole.begin(), moov.whole.end()), "moov/trak#0/mdia/minf/stbl/co64");
        // The first sample comes right after the header, so the offsets in moov have to follow the
        // header's size: they are 8 larger with the 64-bit form.
        EXPECT_EQ(read_u64(co64, 8), mdat_at + header);
    }
}

class FailingSink final : public ByteSink {
  public:
    // A write that does not fit is refused whole and leaves bytes_left as it was.
    Status write(std::span<const std::uint8_t> bytes) override {
        if (bytes_left < bytes.size()) {
            return Error{"No space left on device (os error 28)"};
        }
        bytes_left -= bytes.size();
        return {};
    }
    std::size_t bytes_left = 0;
};

TEST(Mp4WriterTest, SinkErrorsAreReturnedUnchanged) {
    const auto video = three_frames();
    const std::size_t whole = write(video, {}).size();
    // The three sizes fail on the first write, early in the file, and by a single byte at the very
    // end, so an error has to come back from any stage of the writing.
    for (const std::size_t room : {std::size_t{0}, std::size_t{40}, whole - 1}) {
        FailingSink sink;
        sink.bytes_left = room;
        auto written = write_mp4(sink, video, kFormat, {});
        ASSERT_FALSE(written) << room;
        EXPECT_EQ(written.message(), "No space left on device (os error 28)");
    }
}

// Runs the same checks for both codecs. The H.264 clip starts at 5 s and the AV1 clip at 0, yet
// both have to read back with sample times from 0.
TEST(Mp4WriterTest, ReadsBackWithTheReader) {
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::Av1}) {
        std::vector<Packet> video;
        if (codec == VideoCodec::H264) {
            video = three_frames();
        } else {
            const Bytes seq = {0x0A, 0x04, 0x00, 0x00, 0x00, 0x40};
            video = {packet(join({{0x12, 0x00}, seq, {0x32, 0x02, 0x10, 0x00}}), 0, true),
                     packet({0x12, 0x00, 0x32, 0x02, 0x30, 0x00}, 333'333, false)};
        }
        // The AV1 clip lasts only 66.7 ms, but the third "Mix" frame starts at 62.7 ms and is
        // still kept.
        const std::vector<Mp4AudioTrack> audio = {audio_track("Mix", video[0].pts + 200'000, 3),
                                                  audio_track("Desktop", video[0].pts, 3)};
        const VideoFormat format{640, 360, 30, codec};
        const Bytes file = write(video, audio, format);
        MemorySource source(file);
        auto tracks = read_mp4(source);
        ASSERT_TRUE(tracks) << tracks.message();
        ASSERT_EQ(tracks->size(), 3u);
        const auto& v = (*tracks)[0];
        EXPECT_EQ(v.kind, Mp4TrackKind::Video);
        EXPECT_EQ(v.codec, codec);
        EXPECT_EQ(v.width, 640);
        EXPECT_EQ(v.height, 360);
        EXPECT_EQ(v.name, "Video");
        EXPECT_EQ(v.compressor, mp4_compressor_name(codec));
        EXPECT_EQ(v.timescale, 90000u);
        EXPECT_EQ(v.config,
                  payload(file, std::string("moov/trak/mdia/minf/stbl/stsd/") +
                                    (codec == VideoCodec::H264 ? "avc1/avcC" : "av01/av1C")));
        ASSERT_EQ(v.samples.size(), video.size());
        for (std::size_t i = 0; i < video.size(); ++i) {
            const Bytes sample = to_mp4_sample(codec, video[i].data);
            EXPECT_EQ(Bytes(file.begin() + v.samples[i].offset,
                            file.begin() + v.samples[i].offset + v.samples[i].size),
                      sample);
            EXPECT_EQ(v.samples[i].sync, i == 0);
            EXPECT_EQ(v.samples[i].time, 3000 * i);
        }
        EXPECT_EQ((*tracks)[1].name, "Mix");
        // The 20 ms delay survives the trip through the edit list exactly, as it is a whole number
        // of milliseconds.
        EXPECT_EQ((*tracks)[1].offset_hns, 200'000);
        EXPECT_EQ((*tracks)[2].offset_hns, 0);
        for (std::size_t t = 1; t < 3; ++t) {
            EXPECT_EQ((*tracks)[t].kind, Mp4TrackKind::Audio);
            EXPECT_EQ((*tracks)[t].channels, 2);
            EXPECT_EQ((*tracks)[t].timescale, 48000u);
            for (const auto& s : (*tracks)[t].samples) {
                EXPECT_EQ(s.duration, 1024u);
                EXPECT_TRUE(s.sync);
            }
        }
    }
}

TEST(FileSinkTest, BuffersWritesAndReportsErrors) {
    test::TempDir dir;
    const auto path = dir / "clip.mp4";
    Bytes expected;
    {
        auto sink = FileSink::create(path);
        ASSERT_TRUE(sink) << sink.message();
        // Tiny and multi-megabyte pieces alternate, so bytes still waiting in the buffer have to
        // reach the file ahead of the large piece that follows them.
        for (const std::size_t size : {std::size_t{10}, std::size_t{1} << 19, std::size_t{3} << 20,
                                       std::size_t{700'000}, std::size_t{1}}) {
            const Bytes piece(size, static_cast<std::uint8_t>(size));
            ASSERT_TRUE((*sink)->write(piece));
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        ASSERT_TRUE((*sink)->finish());
    }
    const std::string written = test::read_file(path);
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == expected);

    // The file from the block above still exists, so create_new has to refuse it.
    auto exists = FileSink::create(path, DurableFile::Mode::create_new);
    ASSERT_FALSE(exists);
    EXPECT_THAT(exists.message(), HasSubstr("(os error "));
    auto missing = FileSink::create(dir / "no such folder" / "clip.mp4");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.message(),
                ::testing::AllOf(HasSubstr(" (os error "), ::testing::EndsWith(")")));
}

// Patches earlier bytes between appends. The reference copy gets the same edits, and the
// comparison at the end covers the file as a whole.
TEST(FileSinkTest, OverwritesInPlaceAndKeepsAppendingAtTheEnd) {
    test::TempDir dir;
    const auto path = dir / "clip.mp4";
    auto sink = FileSink::create(path);
    ASSERT_TRUE(sink) << sink.message();
    Bytes expected(3 << 20, 1);
    ASSERT_TRUE((*sink)->write(expected));
    ASSERT_TRUE((*sink)->write(Bytes(10, 2)));  // still in the buffer
    expected.insert(expected.end(), 10, 2);
    // The size includes bytes that are still in the buffer.
    EXPECT_EQ((*sink)->size(), expected.size());
    // Over the buffered bytes and over ones already in the file.
    ASSERT_TRUE((*sink)->write_at(expected.size() - 4, Bytes{7, 7}));
    ASSERT_TRUE((*sink)->write_at(5, Bytes{9, 9, 9}));
    std::fill_n(expected.end() - 4, 2, 7);
    std::fill_n(expected.begin() + 5, 3, 9);
    // Appending has to go on at the end of the file, not behind the three bytes just patched at
    // offset 5.
    ASSERT_TRUE((*sink)->write(Bytes{4, 4}));
    expected.insert(expected.end(), {4, 4});
    // Two bytes from the last position would reach one past the end. write_at may only replace
    // existing bytes, and the final comparison shows that the refused call changed nothing.
    EXPECT_FALSE((*sink)->write_at(expected.size() - 1, Bytes{1, 1}));
    ASSERT_TRUE((*sink)->finish());
    const std::string written = test::read_file(path);
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == expected);
}

}  // namespace
}  // namespace glintora
