// Sources with holes between their pictures, as recordings that skipped
// frames under load have: the export lasts what was asked, picture and
// sound, holding the picture shown at the start (or the next one, when
// there is none before it) and the last one to the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "export/export_job.h"
#include "linux/media_commands.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::run_command;

nlohmann::json ffprobe(const std::string& arguments, const std::filesystem::path& file) {
    const auto probe =
        run_command("ffprobe -v error -of json " + arguments + " " + quoted(file.string()));
    EXPECT_EQ(probe.exit_code, 0) << probe.output;
    return nlohmann::json::parse(probe.output, nullptr, false);
}

double number(const nlohmann::json& value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : -1.0;
}

// Mean absolute difference of two gray8 pictures of one size.
double picture_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) {
        return 255.0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                        static_cast<int>(static_cast<unsigned char>(b[i])));
    }
    return sum / static_cast<double>(a.size());
}

class ExportGapTest : public ::testing::Test {
  protected:
    // 6 s at 30 fps with a tone throughout; no picture before 0.5 s nor
    // from 2 s to 3 s (the video track starts with an empty edit).
    static void SetUpTestSuite() {
        folder_ = new test::TempDir;
        const auto made = run_command(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=6 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=6 -vf "
            "\"select='not(lt(t,0.5)+between(t,2,3))'\" -fps_mode passthrough -c:v libx264 "
            "-preset ultrafast -g 15 -pix_fmt yuv420p -c:a aac " +
            quoted((folder_->path() / "holes.mp4").string()));
        made_ = made.exit_code == 0 ? "" : made.output;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        if (!made_.empty()) {
            GTEST_SKIP() << "ffmpeg could not make the source here: " << made_;
        }
        std::filesystem::copy_file(folder_->path() / "holes.mp4", source_);
    }

    // A gray picture of the export's first frame, or of the source's frame
    // at `seconds`.
    std::string gray_frame(const std::filesystem::path& file, const std::string& seek) {
        const auto out = dir_ / "frame.gray";
        const auto decoded =
            run_command("ffmpeg -v error -y " + seek + " -i " + quoted(file.string()) +
                        " -frames:v 1 -f rawvideo -pix_fmt gray " + quoted(out.string()));
        EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
        return test::read_file(out);
    }

    static inline test::TempDir* folder_ = nullptr;
    static inline std::string made_;
    test::TempDir dir_;
    std::filesystem::path source_ = dir_ / "holes.mp4";
};

TEST_F(ExportGapTest, ExportsLastWhatWasAskedAcrossHoles) {
    struct Case {
        const char* name;
        double start;
        double end;
        // Just before the source's picture shown at the start (the
        // export's first frame): the picture before a hole is at 1.967 s.
        double shown_at_start;
    };
    const Case cases[] = {
        {"no picture yet at the clip's start", 0.0, 1.5, 0.5},
        {"starts inside a hole", 2.5, 4.0, 1.95},
        {"ends inside a hole", 1.0, 2.6, 1.0},
        {"wholly inside a hole", 2.2, 2.8, 1.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportJob job;
        job.source = source_;
        job.start = c.start;
        job.end = c.end;
        auto name = run_export(job, {});
        ASSERT_TRUE(name) << name.message();
        const auto exported = dir_ / name->name;
        const double length = c.end - c.start;

        // Every picture decodes; the sound decodes without an error (its
        // edit list may skip a whole first packet, so packets are not
        // counted against frames there).
        EXPECT_EQ(test::decode_problems(exported.string(), "-select_streams v"), "");
        const auto decoded =
            run_command("ffmpeg -v error -xerror -i " + quoted(exported.string()) + " -f null -");
        EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
        const auto streams =
            ffprobe("-show_entries stream=codec_type,start_time,duration", exported)["streams"];
        ASSERT_EQ(streams.size(), 2u);
        for (const auto& stream : streams) {
            const bool video = stream["codec_type"] == "video";
            SCOPED_TRACE(video ? "video" : "audio");
            EXPECT_NEAR(number(stream["start_time"]), 0.0, 0.001);
            // One frame (the export's rate is the source's average, 24 fps
            // here), or one AAC frame, at most.
            EXPECT_NEAR(number(stream["duration"]), length, video ? 1.0 / 24 + 1e-3 : 0.0214);
        }
        // The first packet of each stream is presented at 0.
        const auto packets =
            ffprobe("-show_entries packet=stream_index,pts_time", exported)["packets"];
        double first[2] = {-1, -1};
        for (const auto& packet : packets) {
            const int index = packet["stream_index"].get<int>();
            if (index < 2 && first[index] < 0) {
                first[index] = number(packet["pts_time"]);
            }
        }
        EXPECT_NEAR(first[0], 0.0, 0.001);
        EXPECT_NEAR(first[1], 0.0, 0.025);  // the edit list skips into it

        // The first picture is the one shown at the start.
        const std::string ours = gray_frame(exported, "");
        const std::string shown = gray_frame(source_, "-ss " + std::to_string(c.shown_at_start));
        const std::string next =
            gray_frame(source_, "-ss " + std::to_string(c.shown_at_start + 0.1));
        EXPECT_LT(picture_difference(ours, shown), picture_difference(ours, next));
        std::filesystem::remove(exported);
    }
}

}  // namespace
}  // namespace glintora
