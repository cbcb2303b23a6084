// Our MP4 files judged by FFmpeg's demuxers and decoders, and FFmpeg's own
// MP4 files read back by our reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/media/mp4_boxes.h"
#include "linux/media_commands.h"
#include "media/buffer.h"
#include "media/codec.h"
#include "media/demux.h"
#include "media/mp4.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::run_command;
using ::testing::HasSubstr;

// Makes short test streams with ffmpeg, turns them into MP4 files through the tool or the library,
// and lets ffprobe and FFmpeg's decoder judge the result; one test goes the other way and reads a
// file FFmpeg muxed. The codec table parameterizes the tool's mux test, and its H.264 entry also
// feeds the replay buffer and damaged file tests. Each test that needs files keeps them in its own
// temporary folder. The last tests give the tool bad arguments and bad input and check its exit
// status and message.
struct CodecCase {
    const char* name;     // the tool's --codec value
    const char* ffprobe;  // ffprobe's codec_name
    const char* encode;   // ffmpeg options: no B-frames, a keyframe every 2 s, delimiters
    const char* format;   // raw stream muxer
};

// H.264 has to stay first: other tests take entry 0 and treat it as H.264. At 30 fps a keyframe
// interval of 60 frames is 2 s, and with scene cut detection off in the x264 and x265 rows no
// extra keyframes upset the exact positions the tests expect.
const CodecCase kCodecs[] = {
    {"h264", "h264",
     "-c:v libx264 -preset ultrafast -bf 0 -g 60 -keyint_min 60 -sc_threshold 0 -x264-params aud=1",
     "h264"},
    {"hevc", "hevc",
     "-c:v libx265 -preset ultrafast -x265-params "
     "bframes=0:keyint=60:min-keyint=60:scenecut=0:aud=1:log-level=error",
     "hevc"},
    {"av1", "av1",
     "-pix_fmt yuv420p -c:v libsvtav1 -preset 12 -g 60 -svtav1-params pred-struct=1:lp=1", "obu"},
};

// The source runs at 30 fps, so 4 s gives 120 frames and 5 s gives 150, the counts asserted later.
// A gtest ASSERT cannot be used in a function that returns a value, so a failed ffmpeg run is
// recorded and the path is returned all the same.
std::string generate_video(const test::TempDir& dir, const CodecCase& codec, int seconds = 4) {
    const auto path = (dir / (std::string("video.") + codec.format)).string();
    const auto result = run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -t " +
        std::to_string(seconds) + " " + codec.encode + " -f " + codec.format + " " + quoted(path));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return path;
}

// ADTS repeats the sample rate and channel layout in each frame's header, which is why the mux
// commands pass neither. The stereo output set here is what the probe's channel count is checked
// against.
std::string generate_adts(const test::TempDir& dir, const std::string& name, int seconds = 4) {
    const auto path = (dir / name).string();
    const auto result = run_command(
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t " +
        std::to_string(seconds) + " -c:a aac -b:a 192k -f adts " + quoted(path));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return path;
}

nlohmann::json ffprobe_json(const std::string& args, const std::string& file) {
    const auto result = run_command("ffprobe -v error -of json " + args + " " + quoted(file));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The last argument turns parse exceptions off, so bad output gives a discarded value instead
    // of a throw. The command helper merges stderr into the output, so any message printed by
    // ffprobe would spoil the JSON; hence the error log level.
    return nlohmann::json::parse(result.output, nullptr, false);
}

void expect_clean_decode(const std::string& file) {
    EXPECT_EQ(test::decode_problems(file, test::kMp4Input), "") << file;
}

class Mp4FfmpegTest : public ::testing::TestWithParam<CodecCase> {};

// Runs once per codec. The file is checked from both sides: first by ffprobe and a full decode,
// then by the tool's own probe command, so that a mistake shared by our writer and reader would
// still show.
TEST_P(Mp4FfmpegTest, ToolClipPlaysInFfmpeg) {
    const CodecCase& codec = GetParam();
    test::TempDir dir;
    const auto video = generate_video(dir, codec);
    const auto audio = generate_adts(dir, "mix.aac");
    const auto clip = (dir / "clip.mp4").string();
    // The number after the @ is the track's offset in units of 100 ns: 200000 of them are 20 ms.
    // The same value is expected back twice, as a start_time of 0.020 from ffprobe and as
    // offset_hns from our probe.
    const auto mux =
        run_command(test::tool_path() + " mux --codec " + codec.name +
                    " --fps 30 --width 320 --height 240 -i " + quoted(video) + " --audio " +
                    quoted("Mix=" + audio + "@200000") + " -o " + quoted(clip));
    ASSERT_EQ(mux.exit_code, 0) << mux.output;

    const auto streams = ffprobe_json(
        "-count_frames -show_entries stream=codec_name,codec_type,width,height,nb_read_frames,"
        "duration,start_time:stream_tags=handler_name",
        clip)["streams"];
    ASSERT_EQ(streams.size(), 2u);
    const auto& v = streams[0];
    EXPECT_EQ(v["codec_type"], "video");
    EXPECT_EQ(v["codec_name"], codec.ffprobe);
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 240);
    // ffprobe prints this count and the times as JSON strings, but width and height as numbers,
    // hence the quotes here and the stod calls below. With -count_frames the value comes from
    // frames really decoded, 4 s at 30 fps, and not from the sample table.
    EXPECT_EQ(v["nb_read_frames"], "120");
    EXPECT_NEAR(std::stod(v["duration"].get<std::string>()), 4.0, 1.0 / 30);
    const auto& a = streams[1];
    EXPECT_EQ(a["codec_type"], "audio");
    EXPECT_EQ(a["codec_name"], "aac");
    // The tolerance is far below one AAC frame (1024 / 48000 = 21.3 ms), so neither a lost offset
    // nor a shift by a whole frame can pass.
    EXPECT_NEAR(std::stod(a["start_time"].get<std::string>()), 0.020,
                0.0005);  // from the edit list
    EXPECT_EQ(a["tags"]["handler_name"], "Mix");

    std::vector<double> keyframes;
    const auto packets =
        ffprobe_json("-select_streams v -show_entries packet=pts_time,flags", clip);
    for (const auto& p : packets["packets"]) {
        // A K in the packet flags marks a keyframe. The list must be exactly 0 and 2 s, so a
        // missing sync entry fails as surely as one too many.
        if (p["flags"].get<std::string>().find('K') != std::string::npos) {
            keyframes.push_back(std::stod(p["pts_time"].get<std::string>()));
        }
    }
    EXPECT_THAT(keyframes, ::testing::ElementsAre(0.0, 2.0));
    expect_clean_decode(clip);

    // Our own reader agrees with what we wrote.
    const auto probe = run_command(test::tool_path() + " probe " + quoted(clip));
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    const auto json = nlohmann::json::parse(probe.output);
    EXPECT_EQ(json["tracks"][0]["kind"], "video");
    EXPECT_EQ(json["tracks"][0]["samples"].size(), 120u);
    EXPECT_EQ(json["tracks"][1]["offset_hns"], 200000);
    EXPECT_EQ(json["tracks"][1]["channels"], 2);
    EXPECT_EQ(json["tracks"][1]["codec"], "AAC");
    EXPECT_FALSE(json.contains("warning"));
}

// gtest accepts only letters, digits and underscores in these names and needs them to be unique,
// so a new table entry needs a name that fits both.
INSTANTIATE_TEST_SUITE_P(Codecs, Mp4FfmpegTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An encoder that keeps its parameter sets out of band (as Media Foundation
// encoders may): the replay buffer puts them back into every keyframe.
class ExtradataSource final : public SequenceHeaderSource {
  public:
    explicit ExtradataSource(std::vector<std::uint8_t> header) : header_(std::move(header)) {}
    std::vector<std::uint8_t> sequence_header() override { return header_; }

  private:
    std::vector<std::uint8_t> header_;
};

// Takes the parameter sets out of an H.264 stream, feeds the bare pictures through the replay
// buffer and saves a clip. Only the ExtradataSource still holds the sets, so the decode at the end
// succeeds only if the buffer has put them back.
TEST(Mp4FfmpegBufferTest, SavedClipFromOutOfBandParameterSetsPlays) {
    test::TempDir dir;
    const auto video_path = generate_video(dir, kCodecs[0], 5);
    const std::string stream = test::read_file(video_path);
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());

    // Access units at the delimiters, parameter sets removed from each.
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::uint8_t> params;
    for (const auto unit : split_annexb(bytes)) {
        if (unit.empty()) {
            continue;
        }
        // In H.264, type 9 is the access unit delimiter, 7 the SPS and 8 the PPS. Each delimiter
        // opens a new access unit, so the splitting depends on the aud=1 option the stream was
        // encoded with.
        const int type = h264_unit_type(unit);
        if (type == 9) {
            units.emplace_back();
        }
        // Data ahead of the first delimiter belongs to no access unit, and calling back() on the
        // empty vector further down would be undefined.
        if (units.empty()) {
            continue;
        }
        auto& target = (type == 7 || type == 8) ? params : units.back();
        if (&target == &params && type == 7 && !params.empty() && units.size() > 1) {
            continue;  // keep the first SPS/PPS pair only
        }
        // Each unit is written behind a four-byte start code, which makes both the rebuilt
        // pictures and the parameter sets Annex B streams again.
        target.insert(target.end(), {0, 0, 0, 1});
        target.insert(target.end(), unit.begin(), unit.end());
    }
    // One unit per frame: 5 s at 30 fps. A missed delimiter would merge two pictures and lower the
    // count.
    ASSERT_EQ(units.size(), 150u);
    ASSERT_FALSE(params.empty());

    auto buffer = ReplayBuffer::create(2, {"Desktop", "Mic"});
    buffer->set_format({320, 240, 30, VideoCodec::H264});
    ParamCache cache;
    ExtradataSource encoder(params);
    // Starting away from zero shows that the buffer and the writer do not depend on a clock that
    // begins at 0.
    const std::int64_t start = 123'456'789;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Multiplying before dividing keeps rounding from adding up: frame 60 lands on exactly
        // 20,000,000 (2 s), while 60 steps of a rounded 333,333 would give 19,999,980.
        buffer->ingest_video(
            VideoCodec::H264,
            {{units[i], start + static_cast<std::int64_t>(i) * 10'000'000 / 30, false}}, cache,
            encoder);
    }
    auto snapshot = buffer->snapshot(2);  // the last keyframe at or before 2 s from the end
    ASSERT_TRUE(snapshot);
    // Frames 60 to 149 remain, 150 - 60 = 90. Starting at the keyframe at 4 s would leave only 30
    // frames, less than the 2 s asked for.
    EXPECT_EQ(snapshot->video.size(), 90u);  // keyframes at 0, 2, 4 s: the clip starts at 2 s

    auto sink = FileSink::create(dir / "saved.mp4");
    ASSERT_TRUE(sink);
    auto written = write_mp4(**sink, snapshot->video, snapshot->format, {});
    ASSERT_TRUE(written) << written.message();
    ASSERT_TRUE((*sink)->finish());
    const auto clip = (dir / "saved.mp4").string();
    const auto streams =
        ffprobe_json("-count_frames -show_entries stream=nb_read_frames", clip)["streams"];
    EXPECT_EQ(streams[0]["nb_read_frames"], "90");
    expect_clean_decode(clip);
}

// Before comparing anything, the test proves that FFmpeg's file really has the layout it is meant
// to cover. Should FFmpeg's defaults change, it fails on those checks instead of quietly testing
// less.
TEST(Mp4FfmpegReaderTest, FfmpegMuxedFilesReadBackSampleForSample) {
    test::TempDir dir;
    const auto file = (dir / "ffmpeg.mp4").string();
    // B-frames give a ctts box; FFmpeg's default mp4 muxing puts moov after
    // mdat, uses stco and several samples per chunk.
    const auto made = run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -preset veryfast -bf 2 -g 30 "
        "-c:a aac -ac 2 " +
        quoted(file));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string bytes_text = test::read_file(file);
    const test::Bytes bytes(bytes_text.begin(), bytes_text.end());
    const auto top = test::child_boxes(bytes);
    ASSERT_GE(top.size(), 3u);
    EXPECT_EQ(top.back().type, "moov");
    const std::string stbl = "moov/trak#0/mdia/minf/stbl/";
    ASSERT_TRUE(test::find_box(bytes, stbl + "ctts"));
    ASSERT_TRUE(test::find_box(bytes, stbl + "stco"));
    EXPECT_FALSE(test::find_box(bytes, stbl + "co64"));
    std::uint32_t most_per_chunk = 0;
    for (const char* trak : {"moov/trak#0", "moov/trak#1"}) {
        const auto stsc = test::find_box(bytes, std::string(trak) + "/mdia/minf/stbl/stsc");
        ASSERT_TRUE(stsc);
        // In an stsc payload the entry count follows 4 bytes of version and flags, and the 12-byte
        // entries start at 8. Samples per chunk is the second field of an entry, so entry 0 has it
        // at 12 and entry 1 at 24.
        for (std::size_t e = 0; e < test::read_u32(stsc->payload, 4); ++e) {
            most_per_chunk = std::max(most_per_chunk, test::read_u32(stsc->payload, 12 + 12 * e));
        }
    }
    EXPECT_GT(most_per_chunk, 1u);

    auto tracks = read_mp4(file);
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[0].kind, Mp4TrackKind::Video);
    EXPECT_EQ((*tracks)[0].codec, VideoCodec::H264);
    EXPECT_EQ((*tracks)[0].width, 320);
    EXPECT_EQ((*tracks)[1].kind, Mp4TrackKind::Audio);

    std::vector<std::vector<std::tuple<std::uint64_t, std::uint32_t, bool>>> expected(2);
    // Without -ignore_editlist, FFmpeg applies the edit list and may drop or mark packets, and the
    // listing would no longer match the raw sample tables that our reader returns.
    const auto packets =
        ffprobe_json("-ignore_editlist 1 -show_entries packet=stream_index,pos,size,flags", file);
    for (const auto& p : packets["packets"]) {
        // Position and size arrive as strings and the keyframe mark is the first flag character.
        // Packets of the two streams come interleaved, so they are sorted by stream index, each
        // track keeping its stored order.
        expected[p["stream_index"].get<int>()].emplace_back(
            std::stoull(p["pos"].get<std::string>()), std::stoul(p["size"].get<std::string>()),
            p["flags"].get<std::string>()[0] == 'K');
    }
    for (std::size_t t = 0; t < 2; ++t) {
        std::vector<std::tuple<std::uint64_t, std::uint32_t, bool>> ours;
        for (const auto& s : (*tracks)[t].samples) {
            ours.emplace_back(s.offset, s.size, s.sync);
        }
        EXPECT_EQ(ours, expected[t]) << "track " << t;
        // Keeps two empty or very short lists from passing as equal. The 3 s clip has about 90
        // video samples and about 140 AAC frames.
        EXPECT_GT(ours.size(), 80u);
    }
}

// One of our clips damaged the ways disks and transfers damage files: each
// reads as its own clear error, except a clip cut short inside its media
// data, which keeps the samples still wholly in the file and says so.
TEST(Mp4DamagedClipTest, EachDamageIsAClearErrorAndACutClipKeepsWhatItHolds) {
    test::TempDir dir;
    const auto clip = (dir / "clip.mp4").string();
    const auto mux =
        run_command(test::tool_path() + " mux --codec h264 --fps 30 --width 320 --height 240 -i " +
                    quoted(generate_video(dir, kCodecs[0])) + " --audio " +
                    quoted("Mix=" + generate_adts(dir, "mix.aac")) + " -o " + quoted(clip));
    ASSERT_EQ(mux.exit_code, 0) << mux.output;
    const std::string original = test::read_file(clip);
    const test::Bytes bytes(original.begin(), original.end());
    const auto whole = read_mp4(clip);
    ASSERT_TRUE(whole) << whole.message();
    ASSERT_EQ(whole->size(), 2u);

    // Where the payload of the box at `path` starts.
    auto payload_at = [&](const std::string& path) -> std::size_t {
        const auto found = test::find_box(bytes, path);
        EXPECT_TRUE(found) << path;
        // The payload points into `bytes`, so the pointer difference is an offset in the file, and
        // it holds for `original` too, which has the same contents. A missing box records a
        // failure and yields 0.
        return found ? static_cast<std::size_t>(found->payload.data() - bytes.data()) : 0;
    };
    // The clip with a big-endian value `width` bytes wide written at `at`.
    auto with = [&](std::size_t at, std::uint64_t value, int width = 4) {
        std::string copy = original;
        // The most significant byte goes first: for a width of 4 the shifts are 24, 16, 8 and 0.
        // The edit is made on a copy, so each case carries one kind of damage only.
        for (int i = 0; i < width; ++i) {
            copy[at + static_cast<std::size_t>(i)] =
                static_cast<char>(value >> (8 * (width - 1 - i)));
        }
        return copy;
    };
    // A box header is 8 bytes, a 32-bit size and then the type, so this steps back from the
    // payload to the size field.
    const std::size_t moov = payload_at("moov") - 8;
    const std::uint32_t moov_size = test::read_u32(bytes, moov);
    const std::string stbl = "moov/trak#0/mdia/minf/stbl/";
    const std::size_t stsz = payload_at(stbl + "stsz");
    const std::size_t co64 = payload_at(stbl + "co64");
    std::string without_co64 = original;
    // The type is the 4 bytes right before the payload. Putting a type of equal length there hides
    // the table while every size and offset in the file stays as it was.
    without_co64.replace(co64 - 4, 4, "free");

    struct Case {
        const char* what;
        std::string file;
        const char* message;
        std::uint64_t sparse_size = 0;  // grown to this size without data
    };
    // Offsets follow the box layouts: stsz has its count at 8 and sizes from 12, co64 its count at
    // 4 and 8-byte offsets from 8, so 8 + 8 * 5 is the sixth chunk and 12 + 4 * 3 the fourth
    // sample. The first case grows the file to 1 GiB so that the enlarged moov still fits and its
    // size itself is refused. At 2^64 - 256, a sample of 256 bytes or more would make offset plus
    // size wrap to a small number. An offset 2 bytes before the end leaves too little room for a
    // sample.
    const Case cases[] = {
        {"a flipped bit raises the moov size by 512 MiB", with(moov, moov_size | (1u << 29)),
         "moov box too large (", std::uint64_t{1} << 30},
        {"the moov size raised past the end", with(moov, 0x7FFFFFFF), "truncated box"},
        {"the file cut inside its moov", original.substr(0, moov + moov_size / 2), "truncated box"},
        {"the video sample count raised", with(stsz + 8, 0x00FFFFFF), "truncated box"},
        {"the chunk offset table emptied", with(co64 + 4, 0),
         "no chunk offsets (stco or co64) for the track's 120 samples"},
        {"the chunk offset table gone", without_co64,
         "no chunk offsets (stco or co64) for the track's 120 samples"},
        {"a chunk offset near 2^64", with(co64 + 8 + 8 * 5, ~std::uint64_t{0} - 0xFF, 8),
         "sample data lies outside the file"},
        {"a chunk offset just past the end", with(co64 + 8 + 8 * 5, original.size() - 2, 8),
         "sample data lies outside the file"},
        {"a sample size of 0xFFFFFFFF", with(stsz + 12 + 4 * 3, 0xFFFFFFFF),
         "sample data lies outside the file"},
    };
    for (const auto& c : cases) {
        const auto path = dir / "damaged.mp4";
        test::write_file(path, c.file);
        if (c.sparse_size != 0) {
            std::filesystem::resize_file(path, c.sparse_size);
        }
        const auto tracks = read_mp4(path);
        ASSERT_FALSE(tracks) << c.what;
        EXPECT_THAT(tracks.message(), HasSubstr(c.message)) << c.what;
        // The probe command must pass the library's message on to the user, so the same text is
        // looked for in both places.
        const auto probe = run_command(test::tool_path() + " probe " + quoted(path.string()));
        EXPECT_NE(probe.exit_code, 0) << c.what;
        EXPECT_THAT(probe.output, HasSubstr(c.message)) << c.what;
    }

    // FFmpeg's fragmented MP4: the samples are in fragments after the moov.
    const auto fragmented = (dir / "fragmented.mp4").string();
    ASSERT_EQ(run_command("ffmpeg -v error -y -i " + quoted(clip) +
                          " -c copy -movflags frag_keyframe+empty_moov " + quoted(fragmented))
                  .exit_code,
              0);
    EXPECT_EQ(read_mp4(fragmented).message(),
              "fragmented MP4 files (movie fragments) are not supported");

    // Cut short inside the media data, as by a full disk: every sample that
    // is wholly in the file, the rest counted, and a warning from probe.
    const std::uint64_t cut_at = original.size() * 6 / 10;
    const auto cut = dir / "cut.mp4";
    test::write_file(cut, original.substr(0, cut_at));
    const auto tracks = read_mp4(cut);
    ASSERT_TRUE(tracks) << tracks.message();
    for (std::size_t t = 0; t < 2; ++t) {
        const auto& all = (*whole)[t].samples;
        std::size_t inside = 0;
        // A sample ending exactly at the cut still counts as inside. The loop stops at the first
        // one that does not fit, which gives the right count because offsets rise along a track.
        while (inside < all.size() && all[inside].offset + all[inside].size <= cut_at) {
            ++inside;
        }
        // These two bounds show that the cut falls within both interleaved tracks, so each has
        // samples kept and samples lost.
        EXPECT_GT(inside, 0u) << "track " << t;
        EXPECT_LT(inside, all.size()) << "track " << t;
        ASSERT_EQ((*tracks)[t].samples.size(), inside) << "track " << t;
        EXPECT_EQ((*tracks)[t].samples.back().offset, all[inside - 1].offset) << "track " << t;
        EXPECT_EQ((*tracks)[t].samples_cut_off, all.size() - inside) << "track " << t;
    }
    const auto probe = run_command(test::tool_path() + " probe " + quoted(cut.string()));
    // A cut clip is still a success for probe. The damage shows only in the warning field, which
    // the whole clip in the mux test must not have.
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    const auto json = nlohmann::json::parse(probe.output);
    EXPECT_EQ(json["warning"], cut_short_warning(*tracks));
    EXPECT_THAT(json["warning"].get<std::string>(), HasSubstr("the file is cut short: its last "));
    EXPECT_EQ(json["tracks"][0]["samples"].size(), (*tracks)[0].samples.size());
}

// Options a command does not take are usage errors (status 2), told apart
// from a command that ran and failed (status 1).
TEST(GlintoraToolTest, ArgumentsACommandDoesNotTakeAreRefusedWithStatusTwo) {
    // The export case names a clip that this test never creates, and it must still fail on the
    // option and not on the missing file.
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--bogus", "unknown command '--bogus'"},
        {"config --bogus", "glintora-tool config: unexpected argument '--bogus' (usage: config"},
        {"record --seconds 1 --bogus", "glintora-tool record: unexpected argument '--bogus'"},
        {"serve /tmp --path x extra", "glintora-tool serve: unexpected argument 'extra'"},
        {"export clip.mp4 --bogus", "glintora-tool export: unexpected argument '--bogus'"},
        {"mux --bogus x", "glintora-tool mux: unknown option --bogus"},
    };
    for (const auto& c : cases) {
        const auto result = run_command(test::tool_path() + " " + c.args);
        EXPECT_EQ(result.exit_code, 2) << c.args << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message)) << c.args;
    }
    // A control: the same program started the same way exits with 0 when its arguments are right.
    EXPECT_EQ(run_command(test::tool_path() + " --version").exit_code, 0);
}

TEST(GlintoraToolTest, BadInputGivesAClearErrorAndNonZeroExit) {
    test::TempDir dir;
    const auto not_video = (dir / "notes.txt").string();
    test::write_file(not_video, "no start codes in here");
    // x264 writes no access unit delimiters unless asked, so this stream and the next differ in
    // that one point. This one triggers the delimiter error; the other gets past the video checks
    // so that the bad audio file is what gets reported.
    const auto no_aud = (dir / "plain.h264").string();
    ASSERT_EQ(
        run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=10 -t 1 -c:v libx264 "
                    "-preset ultrafast -f h264 " +
                    quoted(no_aud))
            .exit_code,
        0);
    const auto good = (dir / "good.h264").string();
    ASSERT_EQ(
        run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=10 -t 1 -c:v libx264 "
                    "-preset ultrafast -x264-params aud=1 -f h264 " +
                    quoted(good))
            .exit_code,
        0);
    // Holds the options that mux requires apart from codec and input. Cases that leave it out test
    // a missing or bad option, and the --fps 0 case must not be followed by this valid --fps.
    const std::string common =
        " --fps 30 --width 64 --height 64 -o " + quoted((dir / "o.mp4").string());
    struct Case {
        std::string args;
        std::string message;
    };
    // Some cases also fix the order of checks. --fps 0 is reported although other required options
    // are missing, and --audio Mix is refused for its form although the video stream has no
    // delimiters either.
    const Case cases[] = {
        {"", "usage: glintora-tool"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"mux --codec h264 -i x", "are required"},
        {"mux --codec vp9 -i x" + common, "--codec must be h264, hevc or av1"},
        {"mux --codec h264 --fps 0 -i x", "--fps must be a whole number"},
        {"mux --codec h264 -i", "missing value after -i"},
        {"mux --codec h264 -i " + quoted((dir / "missing.h264").string()) + common,
         "cannot read " + (dir / "missing.h264").string() +
             ": No such file or directory (os error 2)"},
        {"mux --codec h264 -i " + quoted(no_aud) + common, "has no access unit delimiters"},
        {"mux --codec av1 -i " + quoted(not_video) + common, "malformed OBU"},
        {"mux --codec h264 -i " + quoted(no_aud) + " --audio Mix" + common,
         "--audio expects NAME=FILE"},
        {"mux --codec h264 -i " + quoted(good) + " --audio " + quoted("Mix=" + not_video) + common,
         "is not an ADTS stream"},
        {"probe " + quoted(not_video), "not an MP4 file (no moov)"},
        {"probe", "expects exactly one file"},
    };
    for (const auto& c : cases) {
        const auto result = run_command(test::tool_path() + " " + c.args);
        // Usage errors and failed commands are mixed in this table, so only a status other than
        // zero is required.
        EXPECT_NE(result.exit_code, 0) << c.args;
        EXPECT_THAT(result.output, HasSubstr(c.message)) << c.args;
    }

    // A stream whose keyframes carry no parameter sets: the writer's message.
    const auto no_params = (dir / "noparams.h264").string();
    // The filter removes SPS and PPS units, and the single quotes keep the shell from reading the
    // bar as a pipe. Delimiters stay in, so the stream passes the splitting step and fails only
    // where parameter sets are needed.
    ASSERT_EQ(
        run_command(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=10 -t 1 -c:v libx264 "
            "-preset ultrafast -x264-params aud=1 -bsf:v 'filter_units=remove_types=7|8' -f h264 " +
            quoted(no_params))
            .exit_code,
        0);
    const auto refused =
        run_command(test::tool_path() + " mux --codec h264 -i " + quoted(no_params) + common);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_THAT(refused.output, HasSubstr("glintora-tool mux: missing codec parameter sets"));
}

}  // namespace
}  // namespace glintora
