// glintora-tool export: the same job from the command line, its progress
// on stderr, the new clip's path on stdout, and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "linux/export_clip_maker.h"
#include "linux/media_commands.h"
#include "linux/tone_analysis.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::run_command;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

ToolRun export_with(const std::string& arguments, const test::TempDir& dir) {
    const auto err = dir / "stderr.txt";
    // The helper merges stderr into the output; the braces keep it apart.
    const auto result = run_command("{ " + quoted(test::tool_path()) + " export " + arguments +
                                    " 2>" + quoted(err.string()) + "; }");
    return {result.exit_code, result.output, test::read_file(err)};
}

class ExportCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = test::shared_clip(VideoCodec::H264);
        if (!made) {
            GTEST_SKIP() << made.message();
        }
        clip_ = test::copy_clip(*made, dir_.path(), "Clip");
    }
    test::TempDir dir_;
    std::filesystem::path clip_;
};

TEST_F(ExportCommandTest, ExportsShowingProgressAndPrintsThePath) {
    const ToolRun run = export_with(quoted(clip_.string()) +
                                        " --start 1 --end 3 --crop 200,0,202,360 --volumes 1,0.5"
                                        " --name 'Phone: cut'",
                                    dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, (dir_ / "Phone cut.mp4").string() + "\n");

    // Not a terminal: one rising percentage per line, ending at 100 %, and
    // nothing else: FFmpeg's and x264's own lines (banners, statistics)
    // stay off the terminal.
    std::istringstream lines(run.err);
    std::vector<int> percents;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.ends_with("%") &&
            line.find_first_not_of("0123456789") == line.size() - 1) {
            percents.push_back(std::stoi(line));
        } else {
            ADD_FAILURE() << "not ours on the terminal: " << line;
        }
    }
    ASSERT_GE(percents.size(), 10u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    const auto probe = run_command(
        "ffprobe -v error -of json -show_entries "
        "stream=codec_type,width,height " +
        quoted((dir_ / "Phone cut.mp4").string()));
    const auto streams = nlohmann::json::parse(probe.output)["streams"];
    ASSERT_EQ(streams.size(), 4u);  // the video and Mix, Game, Mic
    EXPECT_EQ(streams[0]["width"], 202);
    EXPECT_EQ(streams[0]["height"], 360);
}

// The sound's rate as its packets spend it: every AAC packet is 1024
// samples at 48 kHz, so nothing an edit list or a container field says
// plays a part.
double audio_kbps_of(const std::filesystem::path& file) {
    const auto probe = run_command("ffprobe -v error " + test::kMp4Input +
                                   " -select_streams a -show_entries packet=size -of csv=p=0 " +
                                   quoted(file.string()));
    std::istringstream sizes(probe.output);
    double bytes = 0;
    std::size_t packets = 0;
    for (std::string line; std::getline(sizes, line);) {
        if (!line.empty()) {
            bytes += std::stod(line);
            ++packets;
        }
    }
    return packets == 0 ? 0 : bytes * 8 / (packets * 1024 / 48'000.0) / 1000;
}

std::string busy_source(const test::TempDir& dir, int seconds) {
    const auto source = dir / ("Glintora 2026-05-01 18-30-" + std::to_string(seconds) + ".mp4");
    const auto made = run_command(
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=1920x1080:rate=60,noise=alls=30:allf=t' "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
        std::to_string(seconds) +
        " -c:v libx264 -preset ultrafast "
        "-g 120 -bf 0 -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 -ar 48000 " +
        quoted(source.string()));
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return source.string();
}

// A size target's sound: the recorded 192 kbit/s encoded anew at 128, or
// at 96 where 128 would take more than a tenth of the target.
TEST(ExportSizeTarget, TheSoundIsReencodedAt128Or96AndTheFileStaysUnder) {
    test::TempDir dir;
    const std::string source = busy_source(dir, 12);
    struct Case {
        const char* size;
        std::uint64_t bytes;
        double kbps;
    };
    for (const Case& c : {Case{"10M", 10'000'000, 128}, Case{"1.5M", 1'500'000, 96}}) {
        SCOPED_TRACE(c.size);
        const ToolRun run = export_with(quoted(source) + " --start 0 --end 12 --max-size " +
                                            c.size + " --name " + quoted(c.size),
                                        dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto exported = dir / (std::string(c.size) + ".mp4");
        EXPECT_LT(std::filesystem::file_size(exported), c.bytes);
        EXPECT_EQ(test::decode_problems(exported.string(), test::kMp4Input), "");
        EXPECT_NEAR(audio_kbps_of(exported), c.kbps, c.kbps * 0.05);
        const auto probe = run_command(
            "ffprobe -v error -of json -select_streams a -show_entries stream=channels " +
            quoted(exported.string()));
        const auto streams = nlohmann::json::parse(probe.output)["streams"];
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["channels"], 2);
    }
}

// A clip saved with every source on its own track sends the mix alone.
TEST_F(ExportCommandTest, ASizeTargetKeepsTheMixAlone) {
    const ToolRun run = export_with(quoted(clip_.string()) +
                                        " --start 1 --end 3 --volumes 1,0.5 --max-size 2M"
                                        " --name 'Small'",
                                    dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto exported = dir_ / "Small.mp4";
    EXPECT_LT(std::filesystem::file_size(exported), 2'000'000u);
    EXPECT_EQ(test::decode_problems(exported.string(), test::kMp4Input), "");
    const auto probe = run_command(
        "ffprobe -v error -of json -show_entries stream=codec_type:stream_tags=handler_name " +
        quoted(exported.string()));
    const auto streams = nlohmann::json::parse(probe.output)["streams"];
    ASSERT_EQ(streams.size(), 2u) << probe.output;
    EXPECT_EQ(streams[1]["codec_type"], "audio");
    EXPECT_EQ(streams[1]["tags"]["handler_name"], "Mix");
}

// A minute of 1080p60 that no encoder can squeeze: noise in every frame.
TEST(ExportSizeTarget, ABusyMinuteOf1080p60FitsTenMegabytesAndPlays) {
    test::TempDir dir;
    const auto source = dir / "Glintora 2026-05-01 18-30-00.mp4";
    const auto made = run_command(
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=1920x1080:rate=60,noise=alls=30:allf=t' "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast "
        "-g 120 -bf 0 -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 -ar 48000 " +
        quoted(source.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;

    const ToolRun run = export_with(
        quoted(source.string()) + " --start 0 --end 60 --max-size 10M --name 'For chat'", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto exported = dir / "For chat.mp4";
    EXPECT_LT(std::filesystem::file_size(exported), 10'000'000u);
    // Not far under either: the bytes went into the picture.
    EXPECT_GT(std::filesystem::file_size(exported), 8'500'000u);
    EXPECT_EQ(test::decode_problems(exported.string(), test::kMp4Input), "");
    const auto probe = run_command(
        "ffprobe -v error -of json -show_entries stream=codec_type,width,height,nb_frames " +
        quoted(exported.string()));
    const auto streams = nlohmann::json::parse(probe.output)["streams"];
    ASSERT_EQ(streams.size(), 2u);
    // About 1 Mbit/s is too little for 1080 or 720 lines at 60 frames a second.
    EXPECT_EQ(streams[0]["width"], 852);
    EXPECT_EQ(streams[0]["height"], 480);
    EXPECT_EQ(streams[0]["nb_frames"], "3600");
    // The sound, recorded at 192 kbit/s, takes 128 of the ten megabytes.
    EXPECT_NEAR(audio_kbps_of(exported), 128, 6.4);

    // A target that cannot hold the stretch is refused before any work.
    const ToolRun tiny =
        export_with(quoted(source.string()) + " --start 0 --end 60 --max-size 1M", dir);
    EXPECT_EQ(tiny.exit_code, 1);
    EXPECT_THAT(tiny.err, HasSubstr("1.0 MB is too small for 60 s of video"));
    const ToolRun bad =
        export_with(quoted(source.string()) + " --start 0 --end 1 --max-size 10X", dir);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_THAT(bad.err, HasSubstr("is not a size"));
}

TEST_F(ExportCommandTest, FailuresExitWithTheJobsMessage) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {quoted(clip_.string()) + " --start 1 --end 1.2", "The selection is too short."},
        {quoted((dir_ / "none.mp4").string()) + " --start 0 --end 2",
         "Couldn't read the clip: No such file or directory (os error 2)"},
        {quoted(clip_.string()) + " --name '<*>'", "Please enter a name with letters or numbers."},
        {quoted(clip_.string()) + " --crop 1,2,3",
         "--crop takes X,Y,W,H: four whole numbers of pixels"},
        {quoted(clip_.string()) + " --start soon", "--start takes a number of seconds"},
        {"--start 1",
         "which clip? (usage: export CLIP --start S --end E [--crop X,Y,W,H] "
         "[--volumes G1,G2,...] [--volume SOURCE=GAIN]... [--mix SOURCES|none] [--name NAME] "
         "[--max-size SIZE])"},
        // The clip's sources are Game and Mic.
        {quoted(clip_.string()) + " --volume 3=0.5",
         "the clip has no source 3; its sources are 1 \"Game\" and 2 \"Mic\""},
        {quoted(clip_.string()) + " --mix 1,3",
         "the clip has no source 3; its sources are 1 \"Game\" and 2 \"Mic\""},
        {quoted(clip_.string()) + " --volume 2=5",
         "--volume 2=5: the gain is a number from 0 to 4, or a percentage from 0% to 400%"},
        {quoted(clip_.string()) + " --volume 2=-10%",
         "--volume 2=-10%: the gain is a number from 0 to 4, or a percentage from 0% to 400%"},
        {quoted(clip_.string()) + " --volume 0=1",
         "--volume 0=1: the source is its number, counted from 1"},
        {quoted(clip_.string()) + " --volume 0.5",
         "--volume takes SOURCE=GAIN, such as 2=0.5 or 2=50%"},
        {quoted(clip_.string()) + " --mix Mic",
         "--mix takes the sources heard in the mix, counted from 1, such as 1,3, or none"},
        {quoted(clip_.string()) + " --volume 2=0.5 --volumes 1,1",
         "--volume and --volumes both set the gains; give one of them"},
        {quoted(clip_.string()) + " --volume 2=0.5 --volume 2=1", "source 2 is given two volumes"},
        // A missing clip is the job's to say, whatever the mix.
        {quoted((dir_ / "none.mp4").string()) + " --mix 1",
         "Couldn't read the clip: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const ToolRun run = export_with(c.arguments, dir_);
        EXPECT_EQ(run.exit_code, 1) << c.arguments;
        EXPECT_THAT(run.err, HasSubstr("glintora-tool export: " + c.message + "\n")) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre(".glintora", "Clip.mp4", "stderr.txt"));
}

// Without its sidecar a clip's sound is one track: source 1, no mix to choose.
TEST_F(ExportCommandTest, AClipWithoutSourcesHasOnlySourceOne) {
    std::filesystem::remove_all(dir_ / ".glintora");
    struct Case {
        std::string options;
        std::string message;
    };
    for (const Case& c : {Case{"--volume 2=0.5",
                               "the clip has no source 2; its sound is one "
                               "track, source 1"},
                          Case{"--mix 1",
                               "the clip's sound is one track, so what is in its mix "
                               "cannot be chosen"}}) {
        const ToolRun run = export_with(quoted(clip_.string()) + " " + c.options, dir_);
        EXPECT_EQ(run.exit_code, 1) << c.options;
        EXPECT_THAT(run.err, HasSubstr("glintora-tool export: " + c.message + "\n")) << c.options;
    }
    // Source 1 is the clip's own sound, as with one gain in --volumes.
    const ToolRun run =
        export_with(quoted(clip_.string()) + " --start 2 --end 4 --volume 1=0.5 --name Half", dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto ours = test::decoded_track(dir_ / "Half.mp4", 0, dir_ / "ours.f32");
    const auto theirs = test::decoded_track(clip_, 0, dir_ / "theirs.f32");
    const auto rms = [](const std::vector<float>& samples, std::size_t from, std::size_t count) {
        double sum = 0;
        for (std::size_t i = from; i < from + count && i < samples.size(); ++i) {
            sum += double{samples[i]} * samples[i];
        }
        return std::sqrt(sum / static_cast<double>(count));
    };
    EXPECT_NEAR(rms(ours, 12'000, 72'000) / rms(theirs, 2 * 48'000 + 12'000, 72'000), 0.5, 0.03);
}

// Two steady tones, one per source, so each track's level of each is plain.
constexpr double kGameHz = 440;
constexpr double kMicHz = 1000;
constexpr double kToneLevel = 0.3;

float game_tone(std::int64_t frame) {
    return static_cast<float>(kToneLevel * std::sin(2 * M_PI * kGameHz * frame / 48'000.0));
}

float mic_tone(std::int64_t frame) {
    return static_cast<float>(kToneLevel * std::sin(2 * M_PI * kMicHz * frame / 48'000.0));
}

class ExportCommandMixTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static test::TempDir recorded;
        static const Result<std::filesystem::path> made =
            test::record_clip(recorded.path(), VideoCodec::H264, {game_tone, mic_tone});
        made_ = &made;
    }
    void SetUp() override {
        if (!*made_) {
            GTEST_SKIP() << made_->message();
        }
        clip_ = test::copy_clip(**made_, dir_.path(), "Tones");
    }
    static inline const Result<std::filesystem::path>* made_ = nullptr;
    test::TempDir dir_;
    std::filesystem::path clip_;
};

// Each track's level of each tone: the mix has the sources chosen for it at
// their gains, and each source's own track has it at its gain either way.
TEST_F(ExportCommandMixTest, TheMixHasTheChosenSourcesAtTheirGains) {
    struct Levels {
        double game;
        double mic;
    };
    struct Case {
        std::string options;
        Levels mix;
        // Each source's own track has its tone alone.
        double game_track;
        double mic_track;
    };
    const Case cases[] = {
        {"", {1, 1}, 1, 1},
        {"--mix 1", {1, 0}, 1, 1},
        {"--mix 2 --volume 2=50%", {0, 0.5}, 1, 0.5},
        {"--volume 1=1.5 --volume 2=0", {1.5, 0}, 1.5, 0},
        {"--mix none", {0, 0}, 1, 1},
        {"--mix 2,1 --volume 1=0.25", {0.25, 1}, 0.25, 1},
        // --volumes as before, and beside --mix.
        {"--volumes 1,0.5", {1, 0.5}, 1, 0.5},
        {"--volumes 0.5,1 --mix 2", {0, 1}, 0.5, 1},
    };
    // Each tone as the clip's own track of its source has it over the same
    // stretch: the unit of every level below.
    const auto game_source = test::decoded_track(clip_, 1, dir_ / "source.f32");
    const double game_unit = test::tone_amplitude(game_source, 2.25, 3.75, kGameHz);
    const auto mic_source = test::decoded_track(clip_, 2, dir_ / "source.f32");
    const double mic_unit = test::tone_amplitude(mic_source, 2.25, 3.75, kMicHz);
    ASSERT_GT(game_unit, kToneLevel / 2);
    ASSERT_GT(mic_unit, kToneLevel / 2);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string name = "Mix " + std::to_string(++n);
        const ToolRun run = export_with(
            quoted(clip_.string()) + " --start 2 --end 4 " + c.options + " --name " + quoted(name),
            dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto exported = dir_ / (name + ".mp4");
        const auto probe = run_command(
            "ffprobe -v error -of json -select_streams a -show_entries stream_tags=handler_name " +
            quoted(exported.string()));
        std::vector<std::string> tracks;
        const auto streams = nlohmann::json::parse(probe.output)["streams"];
        for (const auto& stream : streams) {
            tracks.push_back(stream["tags"]["handler_name"].get<std::string>());
        }
        EXPECT_THAT(tracks, ElementsAre("Mix", "Game", "Mic"));

        // Whole cycles of both tones, clear of the cut's edges.
        const auto level = [&](int track, double hz) {
            const auto samples = test::decoded_track(exported, track, dir_ / "track.f32");
            EXPECT_GE(samples.size(), 2 * 48'000u - 1024) << "track " << track;
            return test::tone_amplitude(samples, 0.25, 1.75, hz) /
                   (hz == kGameHz ? game_unit : mic_unit);
        };
        // AAC keeps a steady tone's level within a few percent; a source
        // left out leaves nothing of its tone.
        constexpr double kTolerance = 0.05;
        EXPECT_NEAR(level(0, kGameHz), c.mix.game, kTolerance) << "mix, game";
        EXPECT_NEAR(level(0, kMicHz), c.mix.mic, kTolerance) << "mix, mic";
        EXPECT_NEAR(level(1, kGameHz), c.game_track, kTolerance) << "game track";
        EXPECT_NEAR(level(1, kMicHz), 0, kTolerance) << "game track, mic";
        EXPECT_NEAR(level(2, kMicHz), c.mic_track, kTolerance) << "mic track";
        EXPECT_NEAR(level(2, kGameHz), 0, kTolerance) << "mic track, game";
    }
}

}  // namespace
}  // namespace glintora
