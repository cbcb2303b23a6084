// The disk replay: its segment format, its write-behind queue, the ring of
// segments, the index rebuilt after a crash, and saves streamed from disk.
#include "saving/disk_replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "base/crc32c.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "media/demux.h"
#include "saving/clip_info.h"
#include "saving/disk_save.h"
#include "saving/replay_index.h"
#include "saving/replay_mix.h"
#include "saving/replay_segment.h"
#include "saving/save.h"
#include "saving/settings.h"
#include "saving/sidecar.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

constexpr std::int64_t kSecond = 10'000'000;
constexpr std::int64_t kFrameHns = kSecond / 30;
constexpr std::int64_t kAacFrameHns = 1024LL * kSecond / 48'000;

class NoSequenceHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

// An H.264 access unit like an encoder's; a keyframe (with parameter sets)
// every second.
EncodedOutput access_unit(int index) {
    const bool keyframe = index % 30 == 0;
    EncodedOutput out;
    out.data = {0, 0, 0, 1, 0x09, 0xF0};
    if (keyframe) {
        out.data.insert(out.data.end(), {0,    0,    0,    1,    0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9,
                                         0x40, 0xA0, 0x3D, 0xA1, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00,
                                         0x00, 0x03, 0x00, 0x3C, 0x8F, 0x16, 0x2D, 0x96, 0,    0,
                                         0,    1,    0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0});
    }
    out.data.insert(out.data.end(),
                    {0, 0, 0, 1, static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41), 0x88, 0x84});
    for (int i = 0; i < 300 + index % 7; ++i) {
        out.data.push_back(static_cast<std::uint8_t>(0x10 + (i + index) % 200));
    }
    out.pts = index * kFrameHns;
    out.clean_point = keyframe;
    return out;
}

const SegmentHeader kHeader{{320, 240, 30, VideoCodec::H264}, 192, {"Mix", "Mic"}, 7, 0, 42};

// A segment in memory: the header, then video, Mix and Mic records.
struct BuiltSegment {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> record_ends;  // byte length after each record
};

BuiltSegment build_segment(int records) {
    BuiltSegment built;
    built.bytes = encode_segment_header(kHeader);
    for (int i = 0; i < records; ++i) {
        const std::uint8_t track = static_cast<std::uint8_t>(i % 3);
        const std::vector<std::uint8_t> payload(50 + i, static_cast<std::uint8_t>(i));
        const auto head =
            encode_segment_record(track, track == 0 && i % 6 == 0, i * 1000 - 5, payload);
        built.bytes.insert(built.bytes.end(), head.begin(), head.end());
        built.bytes.insert(built.bytes.end(), payload.begin(), payload.end());
        built.record_ends.push_back(built.bytes.size());
    }
    return built;
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST(ReplaySegmentTest, RecordsComeBackWithTimesTracksAndFlagsFromMemoryAndFile) {
    const BuiltSegment built = build_segment(12);
    auto parsed = parse_segment(built.bytes);
    ASSERT_TRUE(parsed) << parsed.message();
    EXPECT_EQ(parsed->header, kHeader);
    ASSERT_EQ(parsed->records.size(), 12u);
    EXPECT_EQ(parsed->valid_length, built.bytes.size());

    TempDir dir;
    write_bytes(dir / "a.seg", built.bytes);
    auto reader = SegmentFileReader::open(dir / "a.seg");
    ASSERT_TRUE(reader) << reader.message();
    EXPECT_EQ(reader->header(), kHeader);
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 12; ++i) {
        const SegmentRecord expected = parsed->records[static_cast<std::size_t>(i)];
        auto record = reader->next(i % 2 == 0 ? &payload : nullptr);
        ASSERT_TRUE(record) << i;
        EXPECT_EQ(record->track, i % 3);
        EXPECT_EQ(record->keyframe, i % 3 == 0 && i % 6 == 0);
        EXPECT_EQ(record->pts, i * 1000 - 5);
        EXPECT_EQ(record->offset, expected.offset);
        ASSERT_TRUE(reader->read_payload(*record, payload));
        EXPECT_EQ(payload, std::vector<std::uint8_t>(50 + static_cast<std::size_t>(i),
                                                     static_cast<std::uint8_t>(i)));
        std::vector<std::uint8_t> scratch;
        auto exact = reader->read_packet(*record, scratch);
        ASSERT_TRUE(exact) << exact.message();
        EXPECT_EQ(std::vector<std::uint8_t>(exact->begin(), exact->end()), payload);
    }
    EXPECT_FALSE(reader->next(&payload));
    EXPECT_EQ(reader->valid_length(), built.bytes.size());
}

// Read ahead through one window for two files: a packet still held when
// the window moves on keeps its bytes (the window's memory is reused only
// once no packet shares it), and a damaged record is still refused.
TEST(ReplaySegmentTest, ReadingAheadInOrderKeepsHeldPacketsAndChecksEachRecord) {
    const BuiltSegment built = build_segment(12);
    std::vector<std::uint8_t> damaged = built.bytes;
    // The last byte of records 4 and 9: the held packet's bytes differ there.
    damaged[built.record_ends[4] - 1] ^= 0x01;
    damaged[built.record_ends[9] - 1] ^= 0x01;
    TempDir dir;
    write_bytes(dir / "a.seg", built.bytes);
    write_bytes(dir / "b.seg", damaged);
    auto first = SegmentFileReader::open(dir / "a.seg");
    auto second = SegmentFileReader::open(dir / "b.seg");
    ASSERT_TRUE(first && second);
    const auto records = parse_segment(built.bytes)->records;
    const auto expected = [](std::size_t i) {
        return std::vector<std::uint8_t>(50 + i, static_cast<std::uint8_t>(i));
    };
    SegmentReadWindow window;
    std::vector<SharedBytes> held;
    for (SegmentFileReader* reader : {&*first, &*second, &*first}) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto packet = reader->read_packet_in_order(records[i], window);
            if (reader == &*second && (i == 4 || i == 9)) {
                EXPECT_FALSE(packet) << "damaged record " << i;
                std::vector<std::uint8_t> scratch;
                EXPECT_FALSE(reader->read_packet(records[i], scratch)) << "damaged record " << i;
                continue;
            }
            ASSERT_TRUE(packet) << i << ": " << packet.message();
            EXPECT_EQ(std::vector<std::uint8_t>(packet->begin(), packet->end()), expected(i)) << i;
            if (i == 4) {
                held.push_back(*packet);
            }
        }
        for (const SharedBytes& packet : held) {
            EXPECT_EQ(std::vector<std::uint8_t>(packet.begin(), packet.end()), expected(4));
        }
    }
}

// The check is the standard CRC-32C (iSCSI's), over the record's head and its
// payload: other tools can verify a segment.
TEST(ReplaySegmentTest, RecordsCarryTheStandardCrc32c) {
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 20; ++i) {
        payload.insert(payload.end(), {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    }
    const auto head = encode_segment_record(1, false, 1000, payload);
    ASSERT_EQ(head.size(), kSegmentRecordHeaderSize);
    EXPECT_EQ(std::vector<std::uint8_t>(head.end() - 4, head.end()),
              (std::vector<std::uint8_t>{0xd0, 0x81, 0x9c, 0x0c}));
}

// Cut anywhere, or damaged in any record, a segment ends at the last whole
// record before the fault.
TEST(ReplaySegmentTest, ACutOrDamagedSegmentEndsAtTheLastWholeRecord) {
    const BuiltSegment built = build_segment(6);
    const std::size_t header = encode_segment_header(kHeader).size();
    for (std::size_t cut = header; cut < built.bytes.size(); ++cut) {
        auto parsed = parse_segment(std::span(built.bytes).first(cut));
        ASSERT_TRUE(parsed);
        const std::size_t whole = static_cast<std::size_t>(
            std::upper_bound(built.record_ends.begin(), built.record_ends.end(), cut) -
            built.record_ends.begin());
        EXPECT_EQ(parsed->records.size(), whole) << "cut at " << cut;
    }
    TempDir dir;
    for (std::size_t record = 0; record < 6; ++record) {
        // One flipped byte in the record's head, and one in its payload.
        const std::size_t start = record == 0 ? header : built.record_ends[record - 1];
        for (const std::size_t at : {start + 5, built.record_ends[record] - 1}) {
            std::vector<std::uint8_t> damaged = built.bytes;
            damaged[at] ^= 0x40;
            auto parsed = parse_segment(damaged);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->records.size(), record) << "byte " << at;
            write_bytes(dir / "d.seg", damaged);
            auto reader = SegmentFileReader::open(dir / "d.seg");
            ASSERT_TRUE(reader);
            std::vector<std::uint8_t> payload;
            std::size_t count = 0;
            while (reader->next(&payload)) {
                ++count;
            }
            EXPECT_EQ(count, record) << "byte " << at;
            EXPECT_EQ(reader->valid_length(), start);
        }
    }
    // A damaged header is no segment at all.
    for (const std::size_t at : {std::size_t{0}, std::size_t{9}, header - 1}) {
        std::vector<std::uint8_t> damaged = built.bytes;
        damaged[at] ^= 1;
        EXPECT_FALSE(parse_segment(damaged)) << at;
    }
    EXPECT_FALSE(parse_segment(std::span(built.bytes).first(header - 1)));
}

QueuedPacket queued(QueuedPacket::Kind kind, std::int64_t pts, bool keyframe, std::size_t size) {
    QueuedPacket item;
    item.kind = kind;
    item.packet = {SharedBytes::copy_of(std::vector<std::uint8_t>(size, 1)), pts, keyframe};
    return item;
}

std::vector<std::int64_t> times_of(const std::vector<QueuedPacket>& items,
                                   QueuedPacket::Kind kind) {
    std::vector<std::int64_t> times;
    for (const auto& item : items) {
        if (item.kind == kind) {
            times.push_back(item.packet.pts);
        }
    }
    return times;
}

TEST(WriteBehindQueueTest, OverTheBoundTheOldestVideoGoesUpToTheNextKeyframeAndSoundStays) {
    using Kind = QueuedPacket::Kind;
    WriteBehindQueue queue(1100);
    // Frames 0..7 of 100 bytes, keyframes at 0 and 4; sound between them.
    for (int i = 0; i < 8; ++i) {
        queue.push(queued(Kind::video, i, i % 4 == 0, 100));
        queue.push(queued(Kind::audio, i, true, 30));
    }
    EXPECT_EQ(queue.dropped_frames(), 0u);
    queue.push(queued(Kind::video, 8, false, 100));  // 1,140 bytes: over
    auto items = queue.take(std::chrono::milliseconds(0));
    ASSERT_TRUE(items);
    EXPECT_EQ(times_of(*items, Kind::video), (std::vector<std::int64_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(times_of(*items, Kind::audio), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(queue.dropped_frames(), 4u);

    // With no later keyframe queued, all queued video goes and new frames
    // wait for the next keyframe; sound is kept even over the bound.
    queue.push(queued(Kind::video, 9, true, 100));
    queue.push(queued(Kind::audio, 9, true, 1050));
    queue.push(queued(Kind::video, 10, false, 100));
    queue.push(queued(Kind::video, 11, true, 100));
    items = queue.take(std::chrono::milliseconds(0));
    ASSERT_TRUE(items);
    EXPECT_EQ(times_of(*items, Kind::audio), (std::vector<std::int64_t>{9}));
    EXPECT_EQ(times_of(*items, Kind::video), (std::vector<std::int64_t>{11}));
    EXPECT_EQ(queue.dropped_frames(), 6u);
}

// Feeds the buffer (and so its tap) `frames` of video at 30 fps and the
// sound of two sources, which comes half a second after the pictures of its
// time as the audio encoder's does.
void record(ReplayBuffer& buffer, int from_frame, int frames) {
    constexpr int kSoundLagFrames = 15;
    ParamCache cache;
    NoSequenceHeader encoder;
    for (int i = from_frame; i < from_frame + frames + kSoundLagFrames; ++i) {
        if (i < from_frame + frames) {
            buffer.ingest_video(VideoCodec::H264, {access_unit(i)}, cache, encoder);
        }
        const int sound_frame = i - kSoundLagFrames;
        if (sound_frame < from_frame) {
            continue;
        }
        const std::int64_t now = sound_frame * kFrameHns;
        for (std::int64_t k = (now + kAacFrameHns - 1) / kAacFrameHns;
             k * kAacFrameHns < now + kFrameHns; ++k) {
            for (std::size_t t = 0; t < buffer.track_count(); ++t) {
                buffer.push_audio(t,
                                  {{std::vector<std::uint8_t>(60, static_cast<std::uint8_t>(t + 1)),
                                    k * kAacFrameHns, true}});
            }
        }
    }
}

class DiskReplayTest : public ::testing::Test {
  protected:
    void SetUp() override { open_log_in(dir_.path()); }
    void TearDown() override { close_log(); }

    DiskReplaySettings settings(const std::filesystem::path& folder) const {
        DiskReplaySettings s;
        s.folder = folder;
        s.clip_seconds = 10;
        s.video_kbps = 1000;
        s.audio_kbps = 192;
        s.track_names = {"Mix", "Desktop", "Mic"};
        // A segment per keyframe: the memory's part then always begins where
        // a segment does.
        s.segment_hns = kSecond;
        return s;
    }

    std::shared_ptr<ReplayBuffer> disk_buffer(const std::shared_ptr<DiskReplay>& disk) const {
        auto buffer = ReplayBuffer::create(kDiskReplayMemorySeconds, {"Desktop", "Mic"});
        buffer->set_clip_seconds(3);
        buffer->set_tap(disk);
        buffer->set_format({320, 240, 30, VideoCodec::H264});
        return buffer;
    }

    static std::size_t segment_files(const std::filesystem::path& folder) {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            count += entry.path().extension() == ".seg";
        }
        return count;
    }

    TempDir dir_;
};

struct ClipFacts {
    std::size_t video_samples = 0;
    std::int64_t first_gap_frames = 0;  // the widest step between pictures, in frames
    std::int64_t video_hns = 0;
    std::int64_t audio_hns = 0;
    std::size_t audio_tracks = 0;
};

ClipFacts facts_of(const std::filesystem::path& clip) {
    ClipFacts facts;
    auto tracks = read_mp4(clip);
    EXPECT_TRUE(tracks) << (tracks ? "" : tracks.message());
    if (!tracks) {
        return facts;
    }
    for (const auto& track : *tracks) {
        if (track.kind == Mp4TrackKind::Video) {
            facts.video_samples = track.samples.size();
            std::uint64_t end = 0;
            for (std::size_t i = 0; i < track.samples.size(); ++i) {
                if (i > 0) {
                    facts.first_gap_frames = std::max<std::int64_t>(
                        facts.first_gap_frames,
                        static_cast<std::int64_t>(track.samples[i].time -
                                                  track.samples[i - 1].time) /
                            3000);
                }
                end = track.samples[i].time + track.samples[i].duration;
            }
            facts.video_hns = static_cast<std::int64_t>(end) * kSecond / track.timescale;
        } else if (track.kind == Mp4TrackKind::Audio) {
            ++facts.audio_tracks;
            facts.audio_hns = static_cast<std::int64_t>(track.samples.size()) * kAacFrameHns;
        }
    }
    return facts;
}

// Old segments go once wholly older than the window; a save takes the asked
// length from disk and memory without a gap where they meet.
TEST_F(DiskReplayTest, TheRingKeepsTheWindowAndASaveJoinsDiskAndMemory) {
    auto started = DiskReplay::start(settings(dir_ / "replay"));
    ASSERT_TRUE(started) << started.message();
    std::shared_ptr<DiskReplay> disk = std::move(started.value());
    auto buffer = disk_buffer(disk);
    record(*buffer, 0, 30 * 39);
    ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));

    const ReplayIndex index = disk->index();
    ASSERT_FALSE(index.empty());
    // 13 s of window, plus at most the rest of the segment holding the cut,
    // one kept for its sound, and the one being written (old ones go when a
    // segment begins). The segment where the memory's part begins also
    // holds the sound of the half second before.
    EXPECT_GE(index.span_hns(), 13 * kSecond);
    EXPECT_LE(index.span_hns(), 13 * kSecond + 3 * kSecond);
    EXPECT_EQ(segment_files(disk->live_folder()), index.segments.size());
    EXPECT_EQ(disk->note(), "");

    SaveRequest request;
    request.clips_dir = dir_ / "clips";
    request.buffer = buffer;
    request.seconds = 10;
    request.audio_kbps = 192;
    request.all_tracks_in_file = true;
    request.disk = disk;
    request.sources_in_mix = {false, true};
    const SaveResult saved = write_clip(request);
    ASSERT_TRUE(saved) << saved.message();
    const ClipFacts facts = facts_of(*saved);
    // From the last keyframe at or before 10 s back (at 28 s; the newest
    // frame is at 38.97 s).
    EXPECT_EQ(facts.video_samples, 30u * 11);
    EXPECT_EQ(facts.first_gap_frames, 1);
    EXPECT_EQ(facts.audio_tracks, 3u);
    EXPECT_NEAR(static_cast<double>(facts.audio_hns), static_cast<double>(facts.video_hns),
                2.0 * kAacFrameHns);
    const auto sidecar = read_sidecar(*saved);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->sources.size(), 2u);
    EXPECT_FALSE(sidecar->sources[0].in_mix);
    EXPECT_TRUE(sidecar->sources[1].in_mix);

    // A clip from disk is saved as one from memory is: named from the press
    // (and the application, when asked), with its details, under a
    // temporary name until it is whole; a disk that cannot hold it is
    // refused before a byte is written.
    request.naming = "app";
    request.app = "Game";
    request.press_local_time = LocalTime{2026, 5, 1, 18, 30, 0};
    request.marks = {35 * kSecond};
    const SaveResult named = write_clip(request);
    ASSERT_TRUE(named) << named.message();
    EXPECT_EQ(named->filename(), "Game 2026-05-01 18-30-00.mp4");
    EXPECT_EQ(facts_of(*named).video_samples, 30u * 11);
    const ClipInfo info = read_clip_info(*named);
    EXPECT_EQ(info.app, "Game");
    ASSERT_EQ(info.markers_ms.size(), 1u);
    EXPECT_EQ(info.markers_ms[0], 7000);  // the clip starts at 28 s
    request.free_space = [](const std::filesystem::path&) {
        return std::optional<std::uint64_t>(1000);
    };
    const SaveResult refused = write_clip(request);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.message(),
                ::testing::StartsWith("Could not save the clip: the disk holding "));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "clips")) {
        entries += entry.path().filename() != ".glintora";
    }
    EXPECT_EQ(entries, 2u) << "a temporary or refused file was left";
    request.free_space = {};
    request.naming = "date";
    request.app.clear();
    request.marks.clear();

    // A length the memory holds is saved from memory alone.
    request.seconds = 2;
    const SaveResult short_clip = write_clip(request);
    ASSERT_TRUE(short_clip);
    EXPECT_EQ(facts_of(*short_clip).video_samples, 30u * 3);

    // Stopping clears the replay.
    const std::filesystem::path live = disk->live_folder();
    request = {};
    disk.reset();
    buffer.reset();
    EXPECT_FALSE(std::filesystem::exists(live));
}

// A file's length and CRC-32C, "length:crc" in hex.
std::string digest_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    char text[40];
    std::snprintf(text, sizeof text, "%zx:%08x", bytes.size(), crc32c(bytes));
    return text;
}

// Saves from disk with the memory's newest seconds joined, with every track
// in the file and with the first only (the others beside it), give these
// exact bytes: the ones the save wrote when it held the selection's sound in
// memory. Streaming the sound from the segments changes none of them.
TEST_F(DiskReplayTest, ASaveFromDiskWritesTheSameBytesAsEver) {
    auto disk = DiskReplay::start(settings(dir_ / "replay")).value();
    auto buffer = disk_buffer(disk);
    record(*buffer, 0, 30 * 16);
    ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
    struct Case {
        bool all_tracks_in_file;
        std::vector<std::string> digests;  // the clip, then 0.aac, 1.aac, sources.json
    };
    // sources.json has carried each source's "in_mix" since sources could
    // be left out of the mix; the clip and the sound files are as ever.
    const Case cases[] = {
        {true, {"3a999:d6799472", "870c:deb0e3aa", "870c:dac6dd5e", "fd:040fde74"}},
        {false, {"263d7:7c377785", "870c:deb0e3aa", "870c:dac6dd5e", "fd:040fde74"}},
    };
    for (const Case& c : cases) {
        SaveRequest request;
        request.clips_dir = dir_ / (c.all_tracks_in_file ? "all" : "first");
        request.buffer = buffer;
        request.seconds = 10;
        request.audio_kbps = 192;
        request.all_tracks_in_file = c.all_tracks_in_file;
        request.disk = disk;
        const SaveResult saved = write_clip(request);
        ASSERT_TRUE(saved) << saved.message();
        const std::filesystem::path beside = sidecar_dir(*saved);
        const std::vector<std::string> digests = {digest_of(*saved), digest_of(beside / "0.aac"),
                                                  digest_of(beside / "1.aac"),
                                                  digest_of(beside / "sources.json")};
        EXPECT_EQ(digests, c.digests) << "all tracks in the file: " << c.all_tracks_in_file;
        EXPECT_EQ(facts_of(*saved).video_samples, 30u * 11);
    }
}

// A record damaged on disk, sound or picture, ends the clip's disk part at
// the last whole packet before it; what comes before is saved.
TEST_F(DiskReplayTest, ADamagedRecordEndsTheSavedClipBeforeIt) {
    for (const std::uint8_t damaged_track : {std::uint8_t{2}, std::uint8_t{0}}) {
        const std::filesystem::path folder = dir_ / ("replay-" + std::to_string(damaged_track));
        auto disk = DiskReplay::start(settings(folder)).value();
        auto buffer = disk_buffer(disk);
        record(*buffer, 0, 30 * 8);
        ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
        disk->stop();
        const ReplayIndex index = disk->index();
        ASSERT_GE(index.segments.size(), 6u);
        // The first record of the track in the fourth segment's second half.
        std::size_t pictures_before = 0;
        std::optional<SegmentRecord> damaged;
        for (std::size_t s = 0; s < index.segments.size() && !damaged; ++s) {
            std::ifstream in(index.segments[s].path, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            const auto parsed = parse_segment(bytes);
            ASSERT_TRUE(parsed);
            for (const SegmentRecord& record : parsed->records) {
                if (s == 3 && record.track == damaged_track &&
                    record.offset > index.segments[s].length / 2) {
                    damaged = record;
                    break;
                }
                pictures_before += record.track == 0;
            }
        }
        ASSERT_TRUE(damaged);
        {
            std::fstream file(index.segments[3].path,
                              std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(static_cast<std::streamoff>(damaged->offset + damaged->length - 1));
            file.put('\x5a');
        }
        DiskClipPlan plan;
        plan.clips_dir = dir_ / "clips";
        plan.audio_kbps = 192;
        plan.all_tracks_in_file = true;
        const SaveResult saved = write_disk_clip(index, plan);
        ASSERT_TRUE(saved) << saved.message();
        const ClipFacts facts = facts_of(*saved);
        EXPECT_EQ(facts.video_samples, pictures_before) << "track " << int{damaged_track};
        EXPECT_EQ(facts.first_gap_frames, 1);
        EXPECT_EQ(facts.audio_tracks, 3u);
    }
}

// A run that ends without stopping leaves its segments and the live mark:
// the next start rebuilds the index from the files (the newest cut short
// by the crash) and offers the replay until the new one covers its length.
TEST_F(DiskReplayTest, AReplayLeftByACrashIsRebuiltOfferedSavedAndLaterCleared) {
    const std::filesystem::path crashed = dir_ / "crashed";
    {
        auto disk = DiskReplay::start(settings(dir_ / "first")).value();
        auto buffer = disk_buffer(disk);
        record(*buffer, 0, 30 * 8);
        ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
        // What a crash leaves: the live folder as it is at this moment.
        std::filesystem::create_directories(crashed);
        std::filesystem::copy(disk->live_folder(), crashed / "live-1",
                              std::filesystem::copy_options::recursive);
    }
    // The newest segment ends inside a record.
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(crashed / "live-1")) {
        if (entry.path().extension() == ".seg" && entry.path() > newest) {
            newest = entry.path();
        }
    }
    {
        std::ifstream in(newest, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        auto parsed = parse_segment(bytes);
        ASSERT_TRUE(parsed);
        std::uint64_t last_video = 0;
        for (const auto& record : parsed->records) {
            if (record.track == 0) {
                last_video = record.offset;
            }
        }
        std::filesystem::resize_file(newest, last_video + 10);
    }

    // The index is rebuilt on a thread of its own, which tells when the
    // replay is on offer.
    std::atomic<int> found{0};
    std::thread::id found_on;
    DiskReplaySettings after_crash = settings(crashed);
    after_crash.previous_found = [&] {
        found_on = std::this_thread::get_id();
        ++found;
    };
    auto disk = DiskReplay::start(after_crash).value();
    ASSERT_TRUE(disk->wait_rebuilt(std::chrono::seconds(10)));
    EXPECT_EQ(found, 1);
    EXPECT_NE(found_on, std::this_thread::get_id());
    auto previous = disk->previous();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->seconds(), 8u);  // frames 0 .. 238 less the cut one
    const ReplayIndex& index = previous->index();
    EXPECT_EQ(index.first_pts(), 0);
    EXPECT_EQ(index.last_pts(), 238 * kFrameHns);

    const SaveResult saved = write_previous_replay(*previous, dir_ / "clips", false);
    ASSERT_TRUE(saved) << saved.message();
    const ClipFacts facts = facts_of(*saved);
    EXPECT_EQ(facts.video_samples, 239u);
    EXPECT_EQ(facts.first_gap_frames, 1);
    EXPECT_EQ(facts.audio_tracks, 1u);
    // The sound of the last half second had not reached the disk.
    EXPECT_NEAR(static_cast<double>(facts.audio_hns),
                static_cast<double>(facts.video_hns - kSecond / 2), 2.0 * kAacFrameHns);

    // Still offered after another start; gone once the new recording holds
    // a whole replay.
    previous.reset();
    disk.reset();
    disk = DiskReplay::start(settings(crashed)).value();
    ASSERT_TRUE(disk->wait_rebuilt(std::chrono::seconds(10)));
    ASSERT_TRUE(disk->previous());
    auto buffer = disk_buffer(disk);
    record(*buffer, 1000, 30 * 18);
    ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
    EXPECT_FALSE(disk->previous());
    EXPECT_FALSE(std::filesystem::exists(crashed / "previous"));
}

// What a crash leaves of a run: its live folder as it is at this moment, as
// the one live folder of `replay_folder`.
void copy_as_crashed(const std::filesystem::path& live,
                     const std::filesystem::path& replay_folder) {
    std::filesystem::create_directories(replay_folder);
    std::filesystem::copy(live, replay_folder / "live-1", std::filesystem::copy_options::recursive);
}

std::vector<bool> sidecar_in_mix(const Sidecar& sidecar) {
    std::vector<bool> in_mix;
    for (const auto& source : sidecar.sources) {
        in_mix.push_back(source.in_mix);
    }
    return in_mix;
}

// Which sources are in the mix is kept beside the segments as the recording
// starts and again on each change: the replay a crash left, saved, says in
// its sidecar what a save at the time would have said.
TEST_F(DiskReplayTest, AReplaySavedAfterACrashSaysWhichSourcesWereInTheMix) {
    DiskReplaySettings first = settings(dir_ / "first");
    first.mix.sources_in_mix = {false, true};  // the desktop left out
    {
        auto disk = DiskReplay::start(first).value();
        auto buffer = disk_buffer(disk);
        record(*buffer, 0, 30 * 4);
        ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
        copy_as_crashed(disk->live_folder(), dir_ / "as-started");
        // At 4 s the desktop joins the mix and the microphone leaves it.
        disk->mix_changed({{true, false}, 4 * kSecond});
        record(*buffer, 30 * 4, 30 * 4);
        ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
        copy_as_crashed(disk->live_folder(), dir_ / "changed");
        // 20 s on, the replay no longer reaches back to the change.
        record(*buffer, 30 * 8, 30 * 20);
        ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
        copy_as_crashed(disk->live_folder(), dir_ / "changed-long-before");
    }
    struct Case {
        const char* folder;
        std::vector<bool> in_mix;
        bool mix_changed;
    };
    const Case cases[] = {
        {"as-started", {false, true}, false},
        {"changed", {true, false}, true},
        {"changed-long-before", {true, false}, false},
    };
    for (const Case& c : cases) {
        auto disk = DiskReplay::start(settings(dir_ / c.folder)).value();
        ASSERT_TRUE(disk->wait_rebuilt(std::chrono::seconds(10)));
        const auto previous = disk->previous();
        ASSERT_TRUE(previous) << c.folder;
        const SaveResult saved = write_previous_replay(*previous, dir_ / "clips" / c.folder, false);
        ASSERT_TRUE(saved) << c.folder << ": " << saved.message();
        const auto sidecar = read_sidecar(*saved);
        ASSERT_TRUE(sidecar) << c.folder;
        EXPECT_EQ(sidecar_in_mix(*sidecar), c.in_mix) << c.folder;
        EXPECT_EQ(sidecar->mix_changed, c.mix_changed) << c.folder;
    }
}

// The kept choice is read back like any outside file. Missing (a run from
// before it was kept), damaged, from a newer version or not fitting the
// replay's sources, the replay is still offered with every source in the
// mix, and the log says why.
TEST_F(DiskReplayTest, AMissingOrBadMixChoiceCountsEverySourceAsInTheMix) {
    const std::filesystem::path kept = dir_ / "kept";
    {
        DiskReplaySettings first = settings(dir_ / "first");
        first.mix = {{false, false}, 2 * kSecond};
        auto disk = DiskReplay::start(first).value();
        auto buffer = disk_buffer(disk);
        record(*buffer, 0, 30 * 4);
        ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
        std::filesystem::copy(disk->live_folder(), kept, std::filesystem::copy_options::recursive);
    }
    auto write_text = [](const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> spoil;
        const char* logged;
    };
    const Case cases[] = {
        {"missing", [](const auto& file) { std::filesystem::remove(file); }, "none was kept"},
        {"cut short",
         [&](const auto& file) { write_text(file, R"({"version": 1, "in_mix": [fa)"); },
         "mix.json is malformed (not a JSON object))"},
        {"newer version",
         [&](const auto& file) { write_text(file, R"({"version": 2, "in_mix": [false, false]})"); },
         "mix.json has version 2"},
        {"no version", [&](const auto& file) { write_text(file, R"({"in_mix": [false, false]})"); },
         "mix.json is malformed (no version number))"},
        {"no list", [&](const auto& file) { write_text(file, R"({"version": 1})"); },
         "mix.json is malformed (no in_mix list))"},
        {"not a choice",
         [&](const auto& file) { write_text(file, R"({"version": 1, "in_mix": [false, 0]})"); },
         "mix.json is malformed (an in_mix entry is not true or false))"},
        {"not a time",
         [&](const auto& file) {
             write_text(file,
                        R"({"version": 1, "in_mix": [false, false], "mix_changed_at": "2s"})");
         },
         "mix.json is malformed (mix_changed_at is not a time))"},
        {"other sources",
         [&](const auto& file) { write_text(file, R"({"version": 1, "in_mix": [false]})"); },
         "kept for 1 source(s), the replay has 2"},
        {"too large",
         [&](const auto& file) {
             write_text(file, R"({"version": 1, "in_mix": [false, false]})" +
                                  std::string(kMaxReplayMixBytes, ' '));
         },
         "cannot read mix.json: the file is longer than 65536 bytes"},
#ifndef _WIN32
        {"a link",
         [&](const auto& file) {
             std::filesystem::rename(file, dir_ / "elsewhere.json");
             std::filesystem::create_symlink(dir_ / "elsewhere.json", file);
         },
         "cannot read mix.json: it is a symbolic link"},
#endif
    };
    for (const Case& c : cases) {
        const std::filesystem::path folder = dir_ / c.name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy(kept, folder / "live-1", std::filesystem::copy_options::recursive);
        c.spoil(folder / "live-1" / "mix.json");
        const std::size_t logged_before = test::read_file(log_path_in(dir_.path())).size();
        auto disk = DiskReplay::start(settings(folder)).value();
        ASSERT_TRUE(disk->wait_rebuilt(std::chrono::seconds(10)));
        const auto previous = disk->previous();
        ASSERT_TRUE(previous) << c.name;
        EXPECT_EQ(previous->mix(), ReplayMix{}) << c.name;
        EXPECT_THAT(test::read_file(log_path_in(dir_.path())).substr(logged_before),
                    HasSubstr(std::string("disk replay: no mix choice for the replay from before "
                                          "the crash (") +
                              c.logged))
            << c.name;
        if (std::string_view(c.name) == "missing") {
            const SaveResult saved = write_previous_replay(*previous, dir_ / "clips", false);
            ASSERT_TRUE(saved) << saved.message();
            const auto sidecar = read_sidecar(*saved);
            ASSERT_TRUE(sidecar);
            EXPECT_EQ(sidecar_in_mix(*sidecar), (std::vector<bool>{true, true}));
            EXPECT_FALSE(sidecar->mix_changed);
        }
    }
}

// The file round-trips, and a time read back from anywhere in its range
// decides a clip's change without overflowing.
TEST(ReplayMixTest, TheFileRoundTripsAndFarTimesCompareSafely) {
    for (const ReplayMix& mix : {ReplayMix{}, ReplayMix{{true, false, true}, -5},
                                 ReplayMix{{false}, std::numeric_limits<std::int64_t>::max()}}) {
        auto parsed = parse_replay_mix_json(replay_mix_json(mix));
        ASSERT_TRUE(parsed) << parsed.message();
        EXPECT_EQ(*parsed, mix);
    }
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(mix_changed_in_clip(kMax, kMin));
    EXPECT_FALSE(mix_changed_in_clip(kMin, kMax));
    EXPECT_TRUE(mix_changed_in_clip(kMin, kMin + 1));
    EXPECT_FALSE(mix_changed_in_clip(std::nullopt, kMin));
}

// A run that stopped is no crash, even while a save still holds its
// segments and the next run starts beside it; a stopped run's folder that
// nobody holds goes at the next start.
TEST_F(DiskReplayTest, ARestartWhileASaveHoldsTheOldRunOffersNothingAndKeepsItsSegments) {
    const std::filesystem::path folder = dir_ / "replay";
    auto first = DiskReplay::start(settings(folder)).value();
    auto buffer = disk_buffer(first);
    record(*buffer, 0, 30 * 4);
    ASSERT_TRUE(first->wait_written(std::chrono::seconds(10)));
    first->stop();  // the recorder stops; a save still holds the replay
    auto second = DiskReplay::start(settings(folder)).value();
    EXPECT_FALSE(second->previous());
    EXPECT_EQ(rebuild_replay_index(first->live_folder()).last_pts(), first->index().last_pts());

    // What a run killed after it stopped leaves: no mark, nobody holds it.
    const std::filesystem::path stale = folder / "live-0";
    std::filesystem::copy(first->live_folder(), stale);
    buffer.reset();
    const std::filesystem::path first_folder = first->live_folder();
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(first_folder));
    second.reset();
    auto third = DiskReplay::start(settings(folder)).value();
    EXPECT_FALSE(third->previous());
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(DiskReplayTest, NotEnoughFreeSpaceRefusesWithAClearMessage) {
    DiskReplaySettings big = settings(dir_ / "replay");
    big.video_kbps = 4'000'000'000u;
    big.clip_seconds = kMaxDiskClipSeconds;
    auto started = DiskReplay::start(big);
    ASSERT_FALSE(started);
    EXPECT_THAT(started.message(), HasSubstr("Not enough free space for the disk replay"));
    EXPECT_THAT(started.message(), HasSubstr("The replay is kept in memory."));
}

// The platform's private cache folder, and a replay written, synced and
// read back there (under wine: the Windows folder and write path).
TEST_F(DiskReplayTest, ThePlatformsCacheFolderHoldsTheReplay) {
#ifdef _WIN32
    test::ScopedEnv local("LOCALAPPDATA", path_to_utf8(dir_ / "local"));
    const std::filesystem::path expected = dir_ / "local" / "Glintora" / "Replay";
#else
    test::ScopedEnv cache("XDG_CACHE_HOME", path_to_utf8(dir_ / "cache"));
    const std::filesystem::path expected = dir_ / "cache" / "glintora" / "replay";
#endif
    ASSERT_EQ(replay_cache_folder(), expected);
    auto disk = DiskReplay::start(settings(replay_cache_folder())).value();
    EXPECT_EQ(disk->live_folder().parent_path(), expected);
    auto buffer = disk_buffer(disk);
    record(*buffer, 0, 30 * 3);
    ASSERT_TRUE(disk->wait_written(std::chrono::seconds(10)));
    const ReplayIndex index = disk->index();
    ASSERT_FALSE(index.empty());
    const ReplayIndex rebuilt = rebuild_replay_index(disk->live_folder());
    ASSERT_EQ(rebuilt.segments.size(), index.segments.size());
    EXPECT_EQ(rebuilt.last_pts(), index.last_pts());
    EXPECT_EQ(rebuilt.segments.back().length, index.segments.back().length);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(expected).permissions(), std::filesystem::perms::owner_all);
#endif
}

TEST(ReplayStorageSettingTest, DiskAllowsAnHourAndOldFilesLoadAsBefore) {
    auto old = parse_config_text("clip_seconds = 3000\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->replay_storage, "memory");
    EXPECT_EQ(old->clip_seconds, 1200u);
    auto disk = parse_config_text("clip_seconds = 5000\nreplay_storage = \"disk\"\n");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->clip_seconds, 3600u);
    auto text = config_file_text(*disk);
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_config_text(*text).value(), *disk);
    auto wrong = parse_config_text("replay_storage = \"tape\"\n");
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.message(), HasSubstr("replay_storage"));
}

}  // namespace
}  // namespace glintora

namespace glintora {
namespace {

// Run under ThreadSanitizer too (suite name ends in "Concurrency"): the
// recorder's threads push while the writer writes, the replay a crash left
// is rebuilt, saves read the index and the files, the status asks for the
// note and the offer, the mix choice changes, and the recorder stops.
TEST(DiskReplayConcurrency, PushesWritesSavesAndAStopShareTheReplaySafely) {
    test::TempDir dir;
    DiskReplaySettings s;
    s.folder = dir / "replay";
    s.clip_seconds = 5;
    s.video_kbps = 1000;
    s.audio_kbps = 192;
    s.track_names = {"Mix", "Desktop", "Mic"};
    s.segment_hns = kSecond;
    s.sync_interval = std::chrono::milliseconds(20);
    {
        // What a crash leaves: a live folder still marked running.
        DiskReplaySettings earlier = s;
        earlier.folder = dir / "earlier";
        auto crashed = DiskReplay::start(earlier).value();
        auto buffer = ReplayBuffer::create(kDiskReplayMemorySeconds, {"Desktop", "Mic"});
        buffer->set_tap(crashed);
        buffer->set_format({320, 240, 30, VideoCodec::H264});
        record(*buffer, 0, 30 * 4);
        ASSERT_TRUE(crashed->wait_written(std::chrono::seconds(10)));
        std::filesystem::create_directories(s.folder);
        std::filesystem::copy(crashed->live_folder(), s.folder / "live-1",
                              std::filesystem::copy_options::recursive);
    }
    std::atomic<int> offered{0};
    s.previous_found = [&] { ++offered; };
    auto disk = DiskReplay::start(s).value();
    auto buffer = ReplayBuffer::create(kDiskReplayMemorySeconds, {"Desktop", "Mic"});
    buffer->set_clip_seconds(2);
    buffer->set_tap(disk);
    buffer->set_format({320, 240, 30, VideoCodec::H264});
    std::atomic<bool> recording{true};
    std::thread recorder([&] {
        for (int second = 0; second < 12; ++second) {
            record(*buffer, second * 30, 30);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        recording = false;
    });
    std::vector<std::filesystem::path> clips;
    while (recording) {
        (void)disk->note();
        (void)disk->index();
        (void)disk->previous();
        // A source joins or leaves the mix while the writer writes.
        disk->mix_changed({{true, clips.size() % 2 == 0}, static_cast<std::int64_t>(clips.size())});
        SaveRequest request;
        request.clips_dir = dir / "clips";
        request.buffer = buffer;
        request.seconds = 6;
        request.audio_kbps = 192;
        request.disk = disk;
        if (SaveResult saved = write_clip(request)) {
            clips.push_back(*saved);
        }
    }
    recorder.join();
    EXPECT_TRUE(disk->wait_rebuilt(std::chrono::seconds(10)));
    EXPECT_EQ(offered, 1);
    disk->stop();
    EXPECT_FALSE(clips.empty());
    for (const auto& clip : clips) {
        auto tracks = read_mp4(clip);
        EXPECT_TRUE(tracks) << (tracks ? "" : tracks.message());
    }
}

}  // namespace
}  // namespace glintora
