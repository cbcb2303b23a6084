// Clips made by other programs: FFmpeg-made sources with reordered
// (B) frames, composition offsets (also negative ones), an edit list that
// starts inside a GOP, and AV1 without offsets. The reader's presentation
// times against ffprobe's, and exports of each, cut at a frame that is no
// keyframe and cropped, against FFmpeg's own frame-accurate cut and crop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "export/export_job.h"
#include "export/export_plan.h"
#include "linux/media_commands.h"
#include "media/demux.h"
#include "support/pearson.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::run_command;

struct ReorderedSource {
    std::string name;
    // The ffmpeg arguments after the inputs (a moving picture and a tone).
    std::string encode;
    int width = 352;
    int height = 192;
    double seconds = 3;
    // Made from the source this names by a stream copy from 0.5 s, which
    // starts the file on the keyframe before and sets an edit list.
    std::string cut_from;
};

ReorderedSource made(std::string name, std::string encode, int width = 352, int height = 192,
                     double seconds = 3) {
    ReorderedSource source;
    source.name = std::move(name);
    source.encode = std::move(encode);
    source.width = width;
    source.height = height;
    source.seconds = seconds;
    return source;
}

ReorderedSource cut_from(std::string name, std::string original) {
    ReorderedSource source;
    source.name = std::move(name);
    source.cut_from = std::move(original);
    return source;
}

const ReorderedSource kSources[] = {
    made("H264Bf3", "-c:v libx264 -preset ultrafast -bf 3 -b-pyramid none -g 30"),
    made("H264Bf3Pyramid", "-c:v libx264 -preset veryfast -bf 3 -b-pyramid normal -g 30"),
    // The clip users met: a 4 s 640x360 clip with three B-frames.
    made("H264Bf3At640x360", "-c:v libx264 -preset veryfast -bf 3 -g 30", 640, 360, 4),
    made("HevcBFrames",
         "-c:v libx265 -preset ultrafast -x265-params bframes=3:keyint=30:log-level=error"),
    made("Av1", "-c:v libsvtav1 -preset 12 -g 30"),
    made("NegativeOffsets",
         "-c:v libx264 -preset veryfast -bf 3 -g 30 -movflags +negative_cts_offsets"),
    cut_from("EditListStartsInsideAGop", "H264Bf3"),
};

std::filesystem::path source_path(const std::filesystem::path& folder, const std::string& name) {
    return folder / (name + ".mp4");
}

// Makes the source (and what it is cut from) in `folder`; the error is ffmpeg's.
std::string make_source(const std::filesystem::path& folder, const ReorderedSource& source) {
    if (!source.cut_from.empty()) {
        for (const auto& other : kSources) {
            if (other.name == source.cut_from) {
                if (auto error = make_source(folder, other); !error.empty()) {
                    return error;
                }
            }
        }
        const auto made = run_command("ffmpeg -v error -y -ss 0.5 -i " +
                                      quoted(source_path(folder, source.cut_from).string()) +
                                      " -c copy " + quoted(source_path(folder, source.name)));
        return made.exit_code == 0 ? "" : made.output;
    }
    const std::string size = std::to_string(source.width) + "x" + std::to_string(source.height);
    const std::string seconds = std::to_string(source.seconds);
    const auto made = run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30:duration=" + seconds +
        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds + " " +
        source.encode + " -pix_fmt yuv420p -c:a aac -shortest " +
        quoted(source_path(folder, source.name).string()));
    return made.exit_code == 0 ? "" : made.output;
}

nlohmann::json ffprobe(const std::string& arguments, const std::filesystem::path& file) {
    const auto probe =
        run_command("ffprobe -v error -of json " + arguments + " " + quoted(file.string()));
    EXPECT_EQ(probe.exit_code, 0) << probe.output;
    return nlohmann::json::parse(probe.output, nullptr, false);
}

// PSNR of each frame of two raw yuv420p files of one size.
std::vector<double> frame_psnr(const std::string& a, const std::string& b,
                               std::size_t frame_bytes) {
    std::vector<double> values;
    for (std::size_t at = 0; at + frame_bytes <= a.size() && at + frame_bytes <= b.size();
         at += frame_bytes) {
        double sum = 0;
        for (std::size_t i = 0; i < frame_bytes; ++i) {
            const double d = static_cast<unsigned char>(a[at + i]) -
                             static_cast<double>(static_cast<unsigned char>(b[at + i]));
            sum += d * d;
        }
        const double mse = sum / static_cast<double>(frame_bytes);
        values.push_back(mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse));
    }
    return values;
}

class ReorderedSourceTest : public ::testing::TestWithParam<ReorderedSource> {
  protected:
    void SetUp() override {
        const std::string error = make_source(dir_.path(), GetParam());
        if (!error.empty()) {
            GTEST_SKIP() << "ffmpeg could not make the source here: " << error;
        }
        source_ = source_path(dir_.path(), GetParam().name);
    }

    test::TempDir dir_;
    std::filesystem::path source_;
};

TEST_P(ReorderedSourceTest, PresentationTimesAreFfprobes) {
    auto tracks = read_mp4(source_);
    ASSERT_TRUE(tracks) << tracks.message();
    const auto streams = ffprobe("-show_entries stream=index,time_base", source_)["streams"];
    ASSERT_EQ(streams.size(), tracks->size());
    for (std::size_t t = 0; t < tracks->size(); ++t) {
        const Mp4Track& track = (*tracks)[t];
        const std::string base = streams[t]["time_base"].get<std::string>();
        const std::int64_t den = std::stoll(base.substr(base.find('/') + 1));
        const auto packets =
            ffprobe("-select_streams " + std::to_string(t) + " -show_entries packet=pts",
                    source_)["packets"];
        ASSERT_EQ(packets.size(), track.samples.size()) << "track " << t;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const std::int64_t pts = packets[i]["pts"].get<std::int64_t>();
            // ffprobe's time base is the track's timescale here.
            const auto hns = static_cast<std::int64_t>(
                std::floor(static_cast<double>(pts) * 1e7 / static_cast<double>(den)));
            EXPECT_NEAR(sample_time_hns(track, track.samples[i]), hns, 1)
                << "track " << t << " sample " << i;
        }
    }
    // probe shows the offsets.
    const auto probe = run_command(test::tool_path() + " probe " + quoted(source_.string()));
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    const auto json = nlohmann::json::parse(probe.output);
    const auto& first = (*tracks)[0];
    EXPECT_EQ(json["tracks"][0]["media_start"], first.media_start);
    for (std::size_t i = 0; i < 8 && i < first.samples.size(); ++i) {
        EXPECT_EQ(json["tracks"][0]["samples"][i][5], first.samples[i].composition_offset);
    }
}

TEST_P(ReorderedSourceTest, CutAtANonKeyframeAndCroppedMatchesFfmpegsFrameByFrame) {
    // 1.2 s is frame 36, between the keyframes of the 30-frame GOPs (for the
    // copied cut, 1.7 s into its first GOP); the end lies between frames
    // (both ends are exclusive, as FFmpeg's is).
    const double start = 1.2;
    const double end = 2.55;
    const int crop_x = GetParam().width / 2 - 50;
    const int crop_w = 102;
    const int height = GetParam().height;
    ExportJob job;
    job.source = source_;
    job.start = start;
    job.end = end;
    job.crop = CropRect{static_cast<std::uint32_t>(crop_x), 0, static_cast<std::uint32_t>(crop_w),
                        static_cast<std::uint32_t>(height)};
    auto name = run_export(job, {});
    ASSERT_TRUE(name) << name.message();
    const auto exported = dir_ / name->name;

    EXPECT_EQ(test::decode_problems(exported.string(), "-select_streams v"), "");
    const auto packets =
        ffprobe("-select_streams v -show_entries packet=flags", exported)["packets"];
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0]["flags"].get<std::string>()[0], 'K');

    const auto ours = dir_ / "ours.yuv";
    const auto theirs = dir_ / "theirs.yuv";
    auto decode =
        run_command("ffmpeg -v error -i " + quoted(exported.string()) +
                    " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo " + quoted(ours.string()));
    ASSERT_EQ(decode.exit_code, 0) << decode.output;
    char range[64];
    std::snprintf(range, sizeof range, "-ss %.3f -to %.3f", start, end);
    const std::string crop = "crop=" + std::to_string(crop_w) + ":" + std::to_string(height) + ":" +
                             std::to_string(crop_x) + ":0";
    auto reference = run_command(
        "ffmpeg -v error " + std::string(range) + " -i " + quoted(source_.string()) + " -vf " +
        crop + " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo " + quoted(theirs.string()));
    ASSERT_EQ(reference.exit_code, 0) << reference.output;
    const std::size_t frame_bytes = static_cast<std::size_t>(crop_w * height * 3 / 2);
    const std::string a = test::read_file(ours);
    const std::string b = test::read_file(theirs);
    ASSERT_GT(b.size() / frame_bytes, 30u);
    EXPECT_EQ(a.size() / frame_bytes, b.size() / frame_bytes);
    const auto psnr = frame_psnr(a, b, frame_bytes);
    for (std::size_t i = 0; i < psnr.size(); ++i) {
        EXPECT_GE(psnr[i], 35.0) << "frame " << i;
    }
    // The first frame is the one at the start, not a neighbour.
    ASSERT_GE(b.size(), 2 * frame_bytes);
    const auto neighbour = frame_psnr(a.substr(0, frame_bytes), b.substr(frame_bytes), frame_bytes);
    ASSERT_FALSE(psnr.empty());
    EXPECT_GT(psnr[0], neighbour[0]);

    // The sound is copied from the frame the start falls in (with the one
    // before it, which the decoder overlaps), and the edit list starts it
    // at the very sample: decoded, it is the source's own from the start.
    const auto ours_sound = dir_ / "ours.f32";
    const auto their_sound = dir_ / "theirs.f32";
    ASSERT_EQ(run_command("ffmpeg -v error -xerror -i " + quoted(exported.string()) +
                          " -map 0:a:0 -f f32le -ac 1 " + quoted(ours_sound.string()))
                  .exit_code,
              0);
    char trim[64];
    std::snprintf(trim, sizeof trim, "atrim=start=%.3f:end=%.3f", start, end);
    ASSERT_EQ(run_command("ffmpeg -v error -i " + quoted(source_.string()) + " -map 0:a:0 -af " +
                          trim + " -f f32le -ac 1 " + quoted(their_sound.string()))
                  .exit_code,
              0);
    const std::string ours_bytes = test::read_file(ours_sound);
    const std::string their_bytes = test::read_file(their_sound);
    std::vector<float> ours_pcm(ours_bytes.size() / 4), their_pcm(their_bytes.size() / 4);
    std::memcpy(ours_pcm.data(), ours_bytes.data(), ours_pcm.size() * 4);
    std::memcpy(their_pcm.data(), their_bytes.data(), their_pcm.size() * 4);
    // The selection, less the last AAC frame (where each cut ends differs).
    ASSERT_GT(their_pcm.size(), 40'000u);
    ASSERT_GE(ours_pcm.size() + 1024, their_pcm.size());
    const auto start_sound =
        ffprobe("-select_streams a -show_entries stream=start_time", exported)["streams"][0];
    EXPECT_NEAR(std::stod(start_sound["start_time"].get<std::string>()), 0.0, 0.001);
    // Judged by correlation at lag 0, as the copied mono track is declared
    // stereo (its level differs): a pure tone shifted by one sample
    // already falls below 0.9983.
    const std::size_t n = std::min(ours_pcm.size(), their_pcm.size() - 1024);
    const double r = test::pearson(ours_pcm.data(), their_pcm.data(), n);
    EXPECT_GT(r, 0.9995);
}

INSTANTIATE_TEST_SUITE_P(FfmpegMade, ReorderedSourceTest, ::testing::ValuesIn(kSources),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace glintora
