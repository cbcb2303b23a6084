// From frames to a saved clip: NV12 frames through each encoder and the
// runner, into the replay buffer, out as a snapshot, written as MP4 and
// judged by ffprobe and a full ffmpeg decode.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "linux/capture/encoders.h"
#include "linux/media_test_support.h"
#include "media/buffer.h"
#include "media/byte_sink.h"
#include "media/codec.h"
#include "media/mp4.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::moving_nv12_frame;
using test::quoted;
using test::run_command;
using ::testing::HasSubstr;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFps = 30;
// Times are in units of 100 ns, ten million to the second. The division truncates, so a frame
// lasts 333,333 units and frame 60 lies 19,999,980 units after the first, 1.999998 s rather than
// 2.
constexpr std::int64_t kInterval = 10'000'000 / kFps;
// Four seconds at 30 fps: long enough for a second keyframe at frame 60, while a third would fall
// on frame 120, one past the end.
constexpr int kFrames = 120;
// The clock's origin is arbitrary: the clip's times are relative to it.
constexpr std::int64_t kStart = 987'654'321;

// A failing ffprobe marks the test as failed but does not end it here. Parsing with exceptions off
// makes malformed output a discarded value instead of a throw.
nlohmann::json ffprobe(const std::string& arguments, const std::string& file) {
    const auto probe = run_command("ffprobe -v error -of json " + arguments + " " + quoted(file));
    EXPECT_EQ(probe.exit_code, 0) << probe.output;
    return nlohmann::json::parse(probe.output, nullptr, false);
}

// The parameter is a view, so it must refer to text that outlives the tests; the string literals
// in the instantiation below do.
class EncoderClipTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(EncoderClipTest, FramesBecomeAClipFfmpegPlaysWithKeyframesEveryTwoSeconds) {
    const std::string name(GetParam());
    // The codec follows from the name alone: "264" anywhere means H.264, "265" or a leading "hevc"
    // means HEVC, and everything else counts as AV1. Another encoder added to the list must fit
    // this or extend it.
    const VideoCodec codec = name.find("264") != std::string::npos ? VideoCodec::H264
                             : name.find("265") != std::string::npos || name.starts_with("hevc")
                                 ? VideoCodec::Hevc
                                 : VideoCodec::Av1;
    auto encoder = open_video_encoder(name, {codec, kWidth, kHeight, kFps, 2000});
    // Hardware encoders depend on the GPU and its driver, so one that does not open skips its case
    // rather than failing it.
    if (!encoder) {
        GTEST_SKIP() << name << " is not available on this machine: " << encoder.message();
    }

    auto buffer = ReplayBuffer::create(30, {});
    buffer->set_format({kWidth, kHeight, kFps, codec});
    // One cache and one pending list serve all the passes and the final drain, so both must live
    // outside the loop.
    ParamCache cache;
    std::vector<SamplePtr> pending;
    // The capture thread's pattern: submit, collect, hand the pass over.
    for (int i = 0; i < kFrames; ++i) {
        // The index moves the picture, so the encoder gets changing content rather than one still
        // image.
        MemorySample frame(moving_nv12_frame(kWidth, kHeight, static_cast<std::uint32_t>(i)));
        frame.set_time(kStart + i * kInterval);
        frame.set_duration(kInterval);
        ASSERT_TRUE(encoder->runner().submit(frame, pending).value());
        auto outputs = TransformRunner::collect(pending);
        ASSERT_TRUE(outputs.ok()) << outputs.message();
        buffer->ingest_video(codec, *outputs, cache, *encoder);
    }
    // A recorder never drains; the test does, so that all 120 frames land.
    ASSERT_TRUE(encoder->runner().drain(pending).ok());
    // Frames the encoder still held back come out through the same pending list and are ingested
    // like the others, after all earlier ones.
    auto rest = TransformRunner::collect(pending);
    ASSERT_TRUE(rest.ok());
    buffer->ingest_video(codec, *rest, cache, *encoder);

    auto snapshot = buffer->snapshot(0);
    ASSERT_TRUE(snapshot);
    // The exact count catches lost and doubled frames, and it stops the test before front() could
    // meet an empty list.
    ASSERT_EQ(snapshot->video.size(), static_cast<std::size_t>(kFrames));
    EXPECT_TRUE(snapshot->video.front().keyframe);
    EXPECT_TRUE(has_parameter_sets(codec, snapshot->video.front().data.span()))
        << "the first packet carries its parameter sets";

    test::TempDir dir;
    const auto clip = (dir / "clip.mp4").string();
    auto sink = FileSink::create(clip);
    ASSERT_TRUE(sink) << sink.message();
    auto written = write_mp4(**sink, snapshot->video, snapshot->format, {});
    ASSERT_TRUE(written) << written.message();
    // The sink has to be finished before ffprobe opens the file by its path.
    ASSERT_TRUE((*sink)->finish());

    // With -count_frames ffprobe decodes the stream, so nb_read_frames is what really decoded, not
    // a number taken from the file's header. It arrives as a JSON string, unlike width and height.
    const auto streams =
        ffprobe("-count_frames -show_entries stream=codec_name,width,height,nb_read_frames",
                clip)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], codec == VideoCodec::H264   ? "h264"
                                        : codec == VideoCodec::Hevc ? "hevc"
                                                                    : "av1");
    EXPECT_EQ(streams[0]["width"], kWidth);
    EXPECT_EQ(streams[0]["height"], kHeight);
    EXPECT_EQ(streams[0]["nb_read_frames"], std::to_string(kFrames));

    // Packets are listed in file order, so comparing packet i with time i * kInterval also fails
    // if the encoder reordered frames.
    const auto packets = ffprobe("-show_entries packet=pts_time,flags", clip)["packets"];
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));
    std::vector<int> keyframes;
    for (int i = 0; i < kFrames; ++i) {
        const auto& packet = packets[static_cast<std::size_t>(i)];
        // Exact multiples of the frame interval from the first frame.
        EXPECT_NEAR(std::stod(packet["pts_time"].get<std::string>()),
                    static_cast<double>(i * kInterval) / 1e7, 1e-4)
            << "packet " << i;
        // ffprobe starts a packet's flags with K when it is a keyframe.
        if (packet["flags"].get<std::string>().starts_with("K")) {
            keyframes.push_back(i);
        }
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 60}));

    EXPECT_EQ(test::decode_problems(clip, test::kMp4Input), "");
}

// The last argument turns each encoder's name into the test's suffix, which GoogleTest limits to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryEncoder, EncoderClipTest,
                         ::testing::Values("libx264", "libx265", "libsvtav1", "h264_vaapi",
                                           "h264_nvenc", "hevc_vaapi", "hevc_nvenc"),
                         [](const auto& param_info) { return std::string(param_info.param); });

}  // namespace
}  // namespace glintora
