// Saving end to end without devices: FFmpeg-encoded H.264 and AAC pushed
// into the replay buffer, saved, and judged by ffprobe and ffmpeg; and the
// failures users meet on a real file system.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/log.h"
#include "linux/media_commands.h"
#include "linux/saving/save_result_poster.h"
#include "media/adts.h"
#include "saving/save.h"
#include "saving/sidecar.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::read_file;
using test::run_command;
using test::TempDir;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a replay buffer from material that ffmpeg encoded, saves it, and lets ffprobe and ffmpeg
// judge the files. media() encodes or reloads the streams, recorded() stamps them with times and
// pushes them into a buffer, and the fixture's request() wraps that buffer for write_clip,
// save_clip or start_save. The frame count, rate and clip length here belong together (120 / 30 =
// 4.0 s), and the checks on streams and audio files rest on them. The failure tests use the same
// buffers but make the target folder or the file system refuse the write, then check the message
// and that no file is left behind.
constexpr int kFps = 30;
constexpr int kVideoFrames = 120;  // 4 s
constexpr double kClipSeconds = 4.0;
// Integer division drops a third of a unit: 213'333 rather than 213'333.33.
constexpr std::int64_t kAacFrameHns = 1024LL * 10'000'000 / 48'000;
// Where each source's audio starts relative to the video (source 1, 2, 3).
constexpr std::int64_t kSourceStarts[] = {0, 213'333, 500'000};

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
    const std::string content = read_file(path);
    return {content.begin(), content.end()};
}

// Encoded material made once per process.
struct Media {
    // One entry per video frame, since the encoder puts a delimiter before each; SetUp checks the
    // count.
    std::vector<std::vector<std::uint8_t>> access_units;
    std::vector<std::vector<std::vector<std::uint8_t>>> aac;  // per file: frames
};

// An H.264 Annex B stream with access unit delimiters, cut at each delimiter.
std::vector<std::vector<std::uint8_t>> split_at_delimiters(const std::vector<std::uint8_t>& s) {
    // Works in two passes: first the start of every unit, then the ranges between neighbouring
    // starts. Bytes ahead of the first delimiter would be dropped.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        // A start code 00 00 01 followed by NAL unit type 9, the access unit delimiter; the type
        // is the low five bits, so 0x09 matches and 0x65 (type 5) does not. H.264 escapes this
        // byte pattern inside payloads, so it can't match by chance in picture data.
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9) {
            // A start code may have a fourth, leading zero. It goes with the unit it introduces:
            // for 00 00 00 01 09 the match is at index 1 and the unit starts at 0.
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // The last unit has no successor and runs to the end of the stream.
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// Runs an ffmpeg command that writes `path`, once per build tree: every test
// case runs in a process of its own, and encoding is the slow part.
std::filesystem::path encoded(const std::string& name, const std::string& ffmpeg_arguments) {
    const std::filesystem::path folder =
        std::filesystem::path(GLINTORA_BINARY_DIR) / "save-test-media";
    const std::filesystem::path path = folder / name;
    // An existing file is used as it is, whatever arguments are passed. After changing a command,
    // change the name too or delete the file from the build tree, or the old encoding stays in
    // use.
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(folder);
        // Written aside and renamed, so test processes running at once never
        // read a half-written file.
        const auto partial = folder / (name + "." + std::to_string(getpid()));
        // The partial name ends in a process id, which tells ffmpeg nothing about the format, so
        // the arguments must name it with -f.
        const auto result =
            run_command("ffmpeg -v error -y " + ffmpeg_arguments + " " + quoted(partial.string()));
        EXPECT_EQ(result.exit_code, 0) << result.output;
        // Renaming within one folder is atomic and replaces an existing file, so when two
        // processes encode the same name, the later one simply wins.
        std::filesystem::rename(partial, path);
    }
    return path;
}

// The static local is filled on the first call and then shared by reference for the rest of the
// process, so callers must treat it as read-only.
const Media& media() {
    static const Media instance = [] {
        Media m;
        // The splitter depends on aud=1 for its delimiters. With -bf 0 there are no B-frames, so
        // frames are stored in display order and recorded() can compute times from the index. Key
        // frames come every 60 frames, at 0 s and 2 s.
        const auto video =
            encoded("video.h264", "-f lavfi -i testsrc2=size=320x240:rate=30 -frames:v " +
                                      std::to_string(kVideoFrames) +
                                      " -c:v libx264 -preset ultrafast -bf 0 -g 60 -keyint_min 60 "
                                      "-sc_threshold 0 -x264-params aud=1 -f h264");
        m.access_units = split_at_delimiters(bytes_of(video));
        // File 0 serves as the mix and files 1 to 3 as the sources, with tones of 330, 440, 550
        // and 660 Hz. Each lasts 5 s, so even a source that starts late reaches past the end of
        // the 4 s video.
        for (int f = 0; f < 4; ++f) {
            const auto audio =
                encoded("audio" + std::to_string(f) + ".aac",
                        "-f lavfi -i sine=frequency=" + std::to_string(330 + 110 * f) +
                            ":sample_rate=48000 -ac 2 -t 5 -c:a aac -b:a 192k -f adts");
            const auto file = bytes_of(audio);
            std::vector<std::vector<std::uint8_t>> frames;
            for (const auto payload : adts_payloads(file)) {
                frames.emplace_back(payload.begin(), payload.end());
            }
            m.aac.push_back(std::move(frames));
        }
        return m;
    }();
    return instance;
}

// Has no header to offer, so what a clip needs for decoding must come from the access units
// themselves.
class NoSequenceHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

// Stamps frame k with start plus k frame lengths: for a start of 500'000, frame 3 gets 1'139'999.
// The truncated frame length makes the times lag by under 10 microseconds over 5 s.
std::vector<EncodedOutput> aac_outputs(const std::vector<std::vector<std::uint8_t>>& frames,
                                       std::int64_t start) {
    std::vector<EncodedOutput> outputs;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        outputs.push_back({frames[k], start + static_cast<std::int64_t>(k) * kAacFrameHns});
    }
    return outputs;
}

// The recorder's buffer after a few seconds: video from 0, the mix from 0,
// each source from its own start.
std::shared_ptr<ReplayBuffer> recorded(const std::vector<std::string>& sources) {
    // At most three sources fit, because there are four AAC files and three start times.
    const Media& m = media();
    auto buffer = ReplayBuffer::create(30, sources);
    buffer->set_format({320, 240, kFps, VideoCodec::H264});
    std::vector<EncodedOutput> video;
    for (std::size_t i = 0; i < m.access_units.size(); ++i) {
        // Multiplying before dividing keeps rounding from adding up: frame 1 gets 333'333 and
        // frame 3 exactly 1'000'000.
        video.push_back({m.access_units[i], static_cast<std::int64_t>(i) * 10'000'000 / kFps});
    }
    ParamCache cache;
    NoSequenceHeader encoder;
    buffer->ingest_video(VideoCodec::H264, video, cache, encoder);
    buffer->push_audio(0, aac_outputs(m.aac[0], 0));
    for (std::size_t j = 1; j < buffer->track_count(); ++j) {
        // Track 0 is the mix, so track j belongs to source j - 1 and takes its start from that
        // place in the table.
        buffer->push_audio(j, aac_outputs(m.aac[j], kSourceStarts[j - 1]));
    }
    return buffer;
}

nlohmann::json ffprobe(const std::string& args, const std::filesystem::path& file) {
    const auto result =
        run_command("ffprobe -v error -of json " + args + " " + quoted(file.string()));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw. As
    // stderr is merged into the output, any message from ffprobe would spoil the parse.
    return nlohmann::json::parse(result.output, nullptr, false);
}

// The edit list option belongs to FFmpeg's MP4 reader, so it is passed for .mp4 files only and not
// for the raw .aac ones.
void expect_clean_decode(const std::filesystem::path& file) {
    const bool mp4 = file.extension() == ".mp4";
    EXPECT_EQ(test::decode_problems(file.string(), mp4 ? test::kMp4Input : ""), "") << file;
}

// Holds what differs between tests; the properties that every clip shares are checked in
// streams_of while it reads them.
struct StreamSummary {
    std::string type, handler;
    int is_default = 0;
};

// Returns the streams in file order, which the tests rely on when they index the result. Decoding
// every frame to count them makes this check the whole video, not just its headers.
std::vector<StreamSummary> streams_of(const std::filesystem::path& clip) {
    const auto json = ffprobe(
        "-count_frames -show_entries stream=codec_name,codec_type,width,height,nb_read_frames:"
        "stream_tags=handler_name:stream_disposition=default",
        clip);
    std::vector<StreamSummary> streams;
    for (const auto& s : json["streams"]) {
        if (s["codec_type"] == "video") {
            EXPECT_EQ(s["codec_name"], "h264");
            EXPECT_EQ(s["width"], 320);
            EXPECT_EQ(s["height"], 240);
            // ffprobe writes this count as a JSON string, unlike the width and height, hence the
            // conversion.
            EXPECT_EQ(s["nb_read_frames"], std::to_string(kVideoFrames));
        } else {
            EXPECT_EQ(s["codec_name"], "aac");
        }
        // A missing handler name becomes an empty string and a missing default flag becomes 0, so
        // either shows up as a failed comparison in the test.
        streams.push_back({s["codec_type"], s["tags"].value("handler_name", ""),
                           s["disposition"].value("default", 0)});
    }
    return streams;
}

std::vector<std::string> audio_handlers(const std::vector<StreamSummary>& streams) {
    std::vector<std::string> names;
    for (const auto& s : streams) {
        if (s.type == "audio") {
            names.push_back(s.handler);
        }
    }
    return names;
}

class SaveFfmpegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first call in a process loads the material. A wrong count means the splitter and the
        // encoder disagree, and every frame time after that would be wrong, so the test stops
        // here.
        ASSERT_EQ(media().access_units.size(), static_cast<std::size_t>(kVideoFrames));
        open_log_in(dir_.path());
    }
    // Runs before dir_ is destroyed, so the log is closed while its folder still exists.
    void TearDown() override { close_log(); }

    SaveRequest request(std::shared_ptr<ReplayBuffer> buffer, bool all_tracks = false) const {
        SaveRequest request;
        // Nothing has created this folder yet, so a successful save also shows that it gets made.
        request.clips_dir = dir_ / "clips";
        request.buffer = std::move(buffer);
        // More than the 4 s of material, so a save takes all of it.
        request.seconds = 30;
        request.all_tracks_in_file = all_tracks;
        return request;
    }

    TempDir dir_;
};

TEST_F(SaveFfmpegTest, OneSourceClipPlaysWithThatSourcesTrack) {
    const SaveResult clip = write_clip(request(recorded({"Desktop Audio"})));
    ASSERT_TRUE(clip) << clip.message();
    const auto streams = streams_of(*clip);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].type, "video");
    // With a single source the track carries that source's name rather than "Mix".
    EXPECT_THAT(audio_handlers(streams), ElementsAre("Desktop Audio"));
    expect_clean_decode(*clip);
    // One source needs no separate audio files, so no folder for them may appear.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "clips" / ".glintora"));
}

// AAC frames stamped as the recorder stamps them (each with the time of the
// block it starts with; decoded, each gives the block before it): a player
// hears the sound when it was recorded, not a frame later.
TEST_F(SaveFfmpegTest, TheSoundPlaysWhenItWasRecorded) {
    // The tone is delayed by 1000 ms of silence, which gives one sharp onset at a known time; the
    // raised volume makes it cross the threshold below almost at once.
    const auto onset_file =
        encoded("onset.aac",
                "-f lavfi -i "
                "'sine=frequency=440:sample_rate=48000,volume=4,adelay=delays=1000:all=1' "
                "-ac 2 -t 3 -c:a aac -b:a 192k -f adts");
    std::vector<std::vector<std::uint8_t>> frames;
    const auto bytes = bytes_of(onset_file);
    for (const auto payload : adts_payloads(bytes)) {
        frames.emplace_back(payload.begin(), payload.end());
    }
    // Built by hand rather than with recorded(), because track 0 must carry the onset file and not
    // the shared tones.
    auto with_onset = ReplayBuffer::create(30, {"Desktop Audio"});
    with_onset->set_format({320, 240, kFps, VideoCodec::H264});
    std::vector<EncodedOutput> video;
    for (std::size_t i = 0; i < media().access_units.size(); ++i) {
        video.push_back(
            {media().access_units[i], static_cast<std::int64_t>(i) * 10'000'000 / kFps});
    }
    ParamCache cache;
    NoSequenceHeader encoder;
    with_onset->ingest_video(VideoCodec::H264, video, cache, encoder);
    with_onset->push_audio(0, aac_outputs(frames, 0));
    const SaveResult clip = write_clip(request(with_onset));
    ASSERT_TRUE(clip) << clip.message();
    expect_clean_decode(*clip);

    const auto probed = ffprobe("-select_streams a:0 -show_entries stream=start_time", *clip);
    // The raw samples written next have no timestamps, so the track's start time must be added to
    // get the time at which a player would sound them.
    const double start = std::stod(probed["streams"][0]["start_time"].get<std::string>());
    const auto pcm = dir_ / "onset.pcm";
    const auto decoded = run_command("ffmpeg -v error -y -i " + quoted(clip->string()) +
                                     " -map 0:a:0 -ac 1 -f s16le " + quoted(pcm.string()));
    ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
    const std::string samples = read_file(pcm);
    std::optional<double> onset;
    // Stops at the first loud sample. Advancing two bytes at a time with a check on i + 1 ignores
    // an odd last byte.
    for (std::size_t i = 0; i + 1 < samples.size() && !onset; i += 2) {
        const auto value =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(samples[i]) |
                                      (static_cast<std::uint8_t>(samples[i + 1]) << 8));
        if (std::abs(value) > 3000) {
            onset = start + static_cast<double>(i / 2) / 48'000.0;
        }
    }
    ASSERT_TRUE(onset.has_value());
    // A frame late would be 1.0213 s.
    EXPECT_NEAR(*onset, 1.0, 0.003);
}

TEST_F(SaveFfmpegTest, ThreeSourcesGiveTheMixAndPerSourceFilesThatLineUp) {
    const std::vector<std::string> sources = {"Desktop Audio", "Microphone", "Line In"};
    // The setting changes only which tracks the MP4 holds; the separate source files and their
    // offsets are checked the same way in both rounds.
    for (const bool all_tracks : {false, true}) {
        SCOPED_TRACE(all_tracks ? "separate_audio_tracks on" : "separate_audio_tracks off");
        const SaveResult clip = write_clip(request(recorded(sources), all_tracks));
        ASSERT_TRUE(clip) << clip.message();
        const auto streams = streams_of(*clip);
        if (all_tracks) {
            EXPECT_THAT(audio_handlers(streams),
                        ElementsAre("Mix", "Desktop Audio", "Microphone", "Line In"));
            EXPECT_EQ(streams[1].is_default, 1);  // the mix plays by default
            EXPECT_EQ(streams[2].is_default, 0);
        } else {
            EXPECT_THAT(audio_handlers(streams), ElementsAre("Mix"));
        }
        expect_clean_decode(*clip);

        const auto sidecar = read_sidecar(*clip);
        ASSERT_TRUE(sidecar);
        ASSERT_EQ(sidecar->sources.size(), 3u);
        for (std::size_t j = 0; j < 3; ++j) {
            const auto& source = sidecar->sources[j];
            EXPECT_EQ(source.name, sources[j]);
            EXPECT_EQ(source.file, std::to_string(j) + ".aac");
            // The starts cover three cases: with the video, one whole AAC frame later, and 50 ms
            // later, which is not a multiple of a frame.
            EXPECT_EQ(source.offset_hns, kSourceStarts[j]);
            const auto file = sidecar_dir(*clip) / source.file;
            expect_clean_decode(file);
            // The file covers the clip from its offset to the clip's end.
            const auto packets =
                ffprobe("-count_packets -show_entries stream=nb_read_packets", file);
            const int count =
                std::stoi(packets["streams"][0]["nb_read_packets"].get<std::string>());
            // Source 3 starts at 0.05 s, and 186 packets of 1024 samples last 3.968 s, so its end
            // is 4.018 s.
            const double end =
                static_cast<double>(source.offset_hns) / 1e7 + count * 1024 / 48000.0;
            EXPECT_GE(end, kClipSeconds);
            // Less than one frame past the end means no packet too many: for source 3, 185 packets
            // would end at 3.997 s and 187 at 4.039 s, and both fail.
            EXPECT_LT(end, kClipSeconds + 1024 / 48000.0);
        }
    }
}

TEST_F(SaveFfmpegTest, UncreatableFolderNamesTheFolderAndTheSystemError) {
    // A regular file stands where a parent folder is needed. That fails for root as well, unlike a
    // folder without write permission.
    test::write_file(dir_ / "file", "x");
    SaveRequest blocked = request(recorded({}));
    blocked.clips_dir = dir_ / "file" / "clips";
    const SaveResult result = write_clip(blocked);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(),
              "Cannot create " + blocked.clips_dir.string() + ": Not a directory (os error 20)");
}

// A tmpfs mounted for one test; needs the right to mount (root here).
class TmpfsMount {
  public:
    // A refused mount is not an error here: the reason is kept for error(), and the caller decides
    // whether to skip the test.
    TmpfsMount(const std::filesystem::path& where, unsigned long flags, const char* options)
        : where_(where) {
        // The mount point has to exist before the mount call.
        std::filesystem::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", flags, options) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    // Unmounts only what this object mounted. Detaching works even while something still uses the
    // mount, and as a local of the test the object goes before the fixture removes its temporary
    // folder.
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string error_;
};

TEST_F(SaveFfmpegTest, UnwritableFolderNamesTheFileAndTheSystemError) {
    const auto folder = dir_ / "read-only";
    std::string expected_error;
    // Stays empty on the path without root, which the end of the test uses to tell the two cases
    // apart.
    std::optional<TmpfsMount> mount;
    if (geteuid() == 0) {
        // Root writes through permissions, so a read-only file system it is.
        mount.emplace(folder, MS_RDONLY, "size=64k");
        if (!mount->mounted()) {
            GTEST_SKIP() << "cannot mount a read-only tmpfs here: " << mount->error();
        }
        expected_error = "Read-only file system (os error 30)";
    } else {
        std::filesystem::create_directories(folder);
        // Reading and entering stay allowed, so is_empty can still list the folder below while
        // creating a file in it fails.
        std::filesystem::permissions(
            folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        expected_error = "Permission denied (os error 13)";
    }
    SaveRequest blocked = request(recorded({}));
    // The folder itself already exists, so the failure comes from creating the clip file, and the
    // message has to name that file.
    blocked.clips_dir = folder;
    const SaveResult result = write_clip(blocked);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.message(), StartsWith("Cannot write " + folder.string() + "/Glintora "));
    EXPECT_THAT(result.message(), ::testing::EndsWith(".mp4: " + expected_error));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    if (!mount) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
}

// Keeps results in a plain vector without a lock, which suits save_clip: the test reads them on
// its own thread as soon as that call returns.
class RecordingPoster final : public SaveResultPoster {
  public:
    bool post(std::unique_ptr<SaveResult> result) override {
        results.push_back(std::move(result));
        return true;
    }
    std::vector<std::unique_ptr<SaveResult>> results;
};

// A disk without room for the clip: an error in plain words, never
// "saved", and nothing left in the folder.
TEST_F(SaveFfmpegTest, DiskFullIsAFailureThatLeavesNothing) {
    const auto folder = dir_ / "small-disk";
    TmpfsMount mount(folder, 0, "size=64k");
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << mount.error();
    }
    RecordingPoster poster;
    // The local variable hides the fixture's method of the same name, so the call needs this->.
    SaveRequest request = this->request(recorded({"Desktop Audio", "Microphone"}));
    request.clips_dir = folder / "clips";
    save_clip(request, poster);
    // Exactly one result per save, also when it fails.
    ASSERT_EQ(poster.results.size(), 1u);
    ASSERT_FALSE(*poster.results[0]);
    // The free and needed sizes vary, hence a pattern; it has to match the whole message.
    EXPECT_THAT(poster.results[0]->message(),
                ::testing::MatchesRegex("Could not save the clip: the disk holding " +
                                        request.clips_dir.string() +
                                        " is full \\([0-9]+ MB free, the clip needs about "
                                        "[0-9]+ MB\\)\\."));
    EXPECT_THAT(read_file(dir_ / "glintora.log"),
                HasSubstr("] save failed: " + poster.results[0]->message() + "\n"));
    EXPECT_THAT(read_file(dir_ / "glintora.log"), ::testing::Not(HasSubstr("] saved ")));
    // The clips folder may stay, but no partial file in it; is_empty would throw if the folder
    // were missing.
    EXPECT_TRUE(std::filesystem::is_empty(request.clips_dir));
}

// The same without mounting: a file size limit makes writes fail part-way.
TEST_F(SaveFfmpegTest, WriteFailingPartWayIsAFailureNotASave) {
    auto buffer = recorded({});
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default the signal sent on passing the limit ends the process. Ignored, it lets the write
    // fail with EFBIG (error 27), which the save can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered. A process may raise that again up to the untouched hard
    // limit without special rights.
    small.rlim_cur = 40'000;
    setrlimit(RLIMIT_FSIZE, &small);
    const SaveResult result = write_clip(request(buffer));
    // The limit holds for the whole process, so it is lifted before any assertion can leave the
    // test early.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(result);
    // The write may fail inside the muxer or outside it, so both forms of the message are
    // accepted.
    EXPECT_THAT(result.message(),
                AnyOf("File too large (os error 27)", "Mux failed: File too large (os error 27)"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "clips"));
}

// start_save runs on its own thread and the result arrives on the thread
// that runs the main loop.
TEST_F(SaveFfmpegTest, StartSavePostsTheClipToTheMainLoop) {
    GMainContext* context = g_main_context_new();
    std::unique_ptr<SaveResult> received;
    // The callback writes to a local by reference. It runs while this thread iterates the context
    // below, so received needs no lock.
    auto poster = std::make_shared<MainContextSaveResultPoster>(
        context, [&](std::unique_ptr<SaveResult> result) { received = std::move(result); });
    start_save(request(recorded({"a", "b"})), poster);
    poster.reset();  // the save thread keeps its own reference
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!received && std::chrono::steady_clock::now() < deadline) {
        // A non-blocking step, so the deadline is checked again even if no result ever comes; the
        // short sleep avoids spinning when nothing was dispatched.
        if (!g_main_context_iteration(context, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    g_main_context_unref(context);
    // Still null here means the 30 seconds ran out without a post, which is a different failure
    // from a save that reported an error.
    ASSERT_TRUE(received);
    ASSERT_TRUE(*received) << received->message();
    EXPECT_TRUE(std::filesystem::exists(received->value()));
    EXPECT_TRUE(read_sidecar(received->value()));
}

}  // namespace
}  // namespace glintora
