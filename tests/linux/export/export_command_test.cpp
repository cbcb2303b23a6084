// glintora-tool export: the same job from the command line, its progress
// on stderr, the new clip's path on stdout, and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "linux/export_clip_maker.h"
#include "linux/media_commands.h"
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
         "[--volumes G1,G2,...] [--name NAME] [--max-size SIZE])"},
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

}  // namespace
}  // namespace glintora
