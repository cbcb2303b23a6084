// Posters from real clips: FFmpeg's decoders behind the export's media,
// judged against FFmpeg's own picture of the same frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/shared_read_file.h"
#include "export/poster_maker.h"
#include "linux/media_commands.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::read_file;
using test::run_command;
using test::TempDir;
using test::write_file;

// Every byte of two equally long RGB pictures, on average this close.
double mean_difference(const std::string& a, const std::string& b) {
    double sum = 0;
    // Runs to a's length and indexes b unchecked, so b must be at least as long; the caller
    // asserts equal sizes first.
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Through unsigned char because plain char may be signed: byte 255 would then read as -1
        // and differ from 0 by 1 instead of 255.
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                        static_cast<int>(static_cast<unsigned char>(b[i])));
    }
    // An empty picture gets the largest possible difference, which avoids dividing by zero and
    // fails the caller's limit.
    return a.empty() ? 255.0 : sum / static_cast<double>(a.size());
}

// Failures to open and failures to render come back through the same Result, so a test checks one
// value for both.
Result<Poster> poster_of(const std::filesystem::path& clip) {
    auto file = SharedReadFile::open(clip);
    if (!file) {
        return Error{"cannot open " + clip.string()};
    }
    return make_poster_renderer(create_platform_export_media)(std::move(*file));
}

// The poster size is what is expected after any turn, while size is the clip as encoded, before
// it.
struct PosterCase {
    std::string encoder;
    std::string size;  // the clip's
    std::uint32_t poster_width;
    std::uint32_t poster_height;
    std::string rotate = "";  // FFmpeg's rotate tag: the card shows the clip turned upright
};

class PosterFromClip : public ::testing::TestWithParam<PosterCase> {};

TEST_P(PosterFromClip, IsTheFirstFrameShrunkToFitTheCard) {
    const PosterCase& c = GetParam();
    TempDir dir;
    const auto clip = dir / "clip.mp4";
    const auto made = run_command("ffmpeg -v error -f lavfi -i testsrc2=size=" + c.size +
                                  ":rate=30 -t 1 -pix_fmt yuv420p -c:v " + c.encoder + " -bf 0 " +
                                  quoted(clip.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    if (!c.rotate.empty()) {
        // FFmpeg keeps the tag as a display matrix only where it copies.
        const auto stored = dir / "stored.mp4";
        // FFmpeg cannot write the file it is reading, so the original moves aside and clip names
        // the turned copy for all that follows.
        std::filesystem::rename(clip, stored);
        const auto turned = run_command("ffmpeg -v error -i " + quoted(stored.string()) +
                                        " -c copy -metadata:s:v:0 rotate=" + c.rotate + " " +
                                        quoted(clip.string()));
        ASSERT_EQ(turned.exit_code, 0) << turned.output;
    }

    auto poster = poster_of(clip);
    ASSERT_TRUE(poster) << poster.message();
    // One second at 30 frames per second: 30 frames, 1000 ms.
    EXPECT_EQ(poster->duration_ms, 1000);
    write_file(dir / "poster.png", poster->png);
    const auto probe =
        run_command("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                    quoted((dir / "poster.png").string()));
    EXPECT_EQ(probe.output, "png," + std::to_string(c.poster_width) + "," +
                                std::to_string(c.poster_height) + "\n");

    const std::string scale =
        std::to_string(c.poster_width) + ":" + std::to_string(c.poster_height);
    ASSERT_EQ(run_command("ffmpeg -v error -i " + quoted((dir / "poster.png").string()) +
                          " -f rawvideo -pix_fmt rgb24 " + quoted((dir / "ours.rgb").string()))
                  .exit_code,
              0);
    // FFmpeg turns the picture upright before the filter runs, so a 640x360 clip tagged 90 enters
    // the scaler as 360x640 and leaves as 101x180. The matrix is named so that the YUV conversion
    // doesn't depend on FFmpeg's default.
    ASSERT_EQ(run_command("ffmpeg -v error -i " + quoted(clip.string()) +
                          " -frames:v 1 -vf scale=" + scale +
                          ":flags=area:in_color_matrix=bt709 -f rawvideo -pix_fmt rgb24 " +
                          quoted((dir / "theirs.rgb").string()))
                  .exit_code,
              0);
    const std::string ours = read_file(dir / "ours.rgb");
    const std::string theirs = read_file(dir / "theirs.rgb");
    ASSERT_EQ(ours.size(), theirs.size());
    // An average of 6 levels out of 255 leaves room for lossy scaling and rounding differences.
    EXPECT_LT(mean_difference(ours, theirs), 6.0);
}

// The expected sizes keep the aspect within 320x180: 360x640 shrinks by 180/640, giving 101.25, so
// 101 wide.
INSTANTIATE_TEST_SUITE_P(Codecs, PosterFromClip,
                         ::testing::Values(PosterCase{"libx264", "640x360", 320, 180},
                                           PosterCase{"libx264", "360x640", 101, 180},
                                           PosterCase{"libx264", "640x360", 101, 180, "90"},
                                           PosterCase{"libx264", "640x360", 320, 180, "180"},
                                           PosterCase{"libx264", "640x360", 101, 180, "270"},
                                           PosterCase{"libx265", "640x360", 320, 180},
                                           PosterCase{"libsvtav1", "640x360", 320, 180}),
                         [](const ::testing::TestParamInfo<PosterCase>& param_info) {
                             // GoogleTest needs unique names of letters, digits and underscores.
                             // Three libx264 cases are 101 wide, and only the turn suffix tells
                             // them apart.
                             const PosterCase& c = param_info.param;
                             return c.encoder + "_" + std::to_string(c.poster_width) +
                                    (c.rotate.empty() ? "" : "_turned" + c.rotate);
                         });

TEST(PosterFromDamagedClip, IsRefusedWithAReason) {
    TempDir dir;
    const auto clip = dir / "clip.mp4";
    // With faststart the index comes before the media, so cutting the file at mdat leaves the
    // index whole.
    ASSERT_EQ(run_command("ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=30 -t 1 -c:v "
                          "libx264 -bf 0 -movflags +faststart " +
                          quoted(clip.string()))
                  .exit_code,
              0);
    const std::string whole = read_file(clip);
    const auto mdat = whole.find("mdat");
    // Without this stop, npos + 4 would wrap to 3 and the damage would land in the wrong place.
    ASSERT_NE(mdat, std::string::npos);

    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string zeroed_media = whole;
    // The offset skips the four letters of the box type, so the header and file length stay intact
    // and only the payload is zeroed.
    std::fill(zeroed_media.begin() + static_cast<std::ptrdiff_t>(mdat) + 4, zeroed_media.end(),
              '\0');
    const std::vector<Damage> damages{
        {"only the index", whole.substr(0, mdat + 4)},
        {"media zeroed", zeroed_media},
        {"not an MP4", "hello, this is not a clip"},
        {"empty", ""},
    };
    for (const Damage& damage : damages) {
        write_file(clip, damage.bytes);
        auto poster = poster_of(clip);
        // Expectations rather than assertions, so one accepted clip doesn't keep the remaining
        // kinds of damage from being tried.
        EXPECT_FALSE(poster) << damage.what;
        if (!poster) {
            EXPECT_FALSE(poster.message().empty()) << damage.what;
        }
    }
}

}  // namespace
}  // namespace glintora
