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

// Runs the tool's export command as a child process on a copy of a recorded clip and checks what a
// shell user would see: exit status, stdout, stderr and the files left behind. The fixture puts
// the copy in its own temporary folder, export_with runs the command and keeps the two output
// streams apart, and the tests compare them with fixed expectations. A successful export is also
// probed with ffprobe. The failing runs share one folder, listed once at the end to show that none
// of them left a clip there.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

ToolRun export_with(const std::string& arguments, const test::TempDir& dir) {
    // The capture file lives in the test's own folder, so a listing of that folder has to expect
    // it. The shell truncates it on each run, so a ToolRun holds only its own messages.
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
        // Skipping here keeps the test body from running, so a machine without the encoder reports
        // a skip, not a failure.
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
    // The colon is dropped from the name, and stdout must be exactly the path and one newline.
    EXPECT_EQ(run.out, (dir_ / "Phone cut.mp4").string() + "\n");

    // Not a terminal: one rising percentage per line, ending at 100 %, and
    // nothing else: FFmpeg's and x264's own lines (banners, statistics)
    // stay off the terminal.
    std::istringstream lines(run.err);
    std::vector<int> percents;
    for (std::string line; std::getline(lines, line);) {
        // The first character that is not a digit must be the last one: in "57%" it is found at
        // index 2 of 3, while "57 %" stops at the space and is reported as foreign output.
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
         "[--volumes G1,G2,...] [--name NAME])"},
    };
    for (const Case& c : cases) {
        const ToolRun run = export_with(c.arguments, dir_);
        EXPECT_EQ(run.exit_code, 1) << c.arguments;
        // The newline is part of the match, so nothing may follow the message on its line.
        EXPECT_THAT(run.err, HasSubstr("glintora-tool export: " + c.message + "\n")) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. In the sorted list the dot comes before the capital
    // letter, and lower case comes last.
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre(".glintora", "Clip.mp4", "stderr.txt"));
}

}  // namespace
}  // namespace glintora
