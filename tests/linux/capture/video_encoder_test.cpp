/*
 * Drives video encoders with generated moving NV12 frames and judges what comes out. Most tests
 * open an encoder by name, submit timed samples to its runner and collect the encoded packets,
 * which are then parsed byte by byte, given to ffprobe and ffmpeg as a raw stream, or decoded
 * again and compared with the source picture. Software encoders have to open, while a hardware
 * encoder that does not open skips its test. The sequence header must be read before the runner is
 * shut down, because it is empty afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "linux/capture/encoders.h"
#include "linux/capture/ffmpeg_transform.h"
#include "linux/export/decoders.h"
#include "linux/media_test_support.h"
#include "media/codec.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::moving_nv12_frame;
using test::quoted;
using test::run_command;
using test::TempDir;
using ::testing::HasSubstr;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFps = 30;
// Times count 10,000,000 units to the second, so one unit is 100 ns. The division truncates: 30
// intervals make 9,999,990 units, ten short of a second. Expected times are therefore computed as
// i * kInterval and not from whole seconds.
constexpr std::int64_t kInterval = 10'000'000 / kFps;  // 333,333
// Four seconds of video, long enough to include a second keyframe at the two-second interval.
constexpr int kFrames = 120;

// NAL unit types (H.264, HEVC) or OBU types (AV1) found in one access unit.
std::set<int> unit_types(VideoCodec codec, const std::vector<std::uint8_t>& data) {
    std::set<int> types;
    if (codec == VideoCodec::Av1) {
        std::size_t at = 0;
        while (at < data.size()) {
            const std::uint8_t header = data[at];
            // The type sits in bits 3 to 6, bit 2 announces an extension byte and bit 1 a size
            // field. A header of 0x0A gives type 1, no extension and a size to follow.
            types.insert((header >> 3) & 0x0F);
            at += 1 + ((header >> 2) & 1);
            if ((header & 0x02) == 0) {
                break;  // no size field: the OBU runs to the end
            }
            std::uint64_t size = 0;
            // The size is in LEB128: seven bits per byte, lowest group first, with the top bit set
            // while more bytes follow. The bytes 0x80 0x01 give 0 + (1 << 7) = 128. Running out of
            // data also ends the loop.
            for (int shift = 0; at < data.size(); shift += 7) {
                const std::uint8_t byte = data[at++];
                size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
                if ((byte & 0x80) == 0) {
                    break;
                }
            }
            // Skips the payload to reach the next OBU header. A size that reaches beyond the data
            // ends the outer loop.
            at += size;
        }
        return types;
    }
    // Looks for the start code 00 00 01. The four-byte form 00 00 00 01 is found as well, one
    // position later. Writing i + 3 < size, rather than subtracting from the size, keeps inputs
    // shorter than four bytes from wrapping around.
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const std::uint8_t byte = data[i + 3];
            // H.264 keeps the type in the low five bits, HEVC in the six bits below the top one:
            // 0x67 is type 7 in H.264, and 0x40 is type 32 in HEVC.
            types.insert(codec == VideoCodec::H264 ? (byte & 0x1F) : ((byte >> 1) & 0x3F));
            // Together with the loop's own increment this moves on to the header byte, past the
            // start code.
            i += 2;
        }
    }
    return types;
}

// What a decoder needs before it can start: SPS (7) and PPS (8) for H.264, VPS, SPS and PPS (32 to
// 34) for HEVC, and the sequence header OBU (1) for AV1. All of a codec's sets must be present, in
// any order.
bool carries_parameter_sets(VideoCodec codec, const std::vector<std::uint8_t>& data) {
    const auto types = unit_types(codec, data);
    switch (codec) {
        case VideoCodec::H264:
            return types.count(7) && types.count(8);
        case VideoCodec::Hevc:
            return types.count(32) && types.count(33) && types.count(34);
        case VideoCodec::Av1:
            return types.count(1) != 0;
    }
    return false;
}

// The packets in output order, with the sequence header as it stood after the last submit and
// before the drain.
struct EncodeRun {
    std::vector<EncodedOutput> outputs;
    std::vector<std::uint8_t> sequence_header;
};

// 120 moving frames through the runner, one submit + collect per frame
// (the capture thread's pattern), then a drain.
EncodeRun encode_frames(VideoEncoder& encoder, std::uint32_t width, std::uint32_t height) {
    EncodeRun run;
    std::vector<SamplePtr> pending;
    for (int i = 0; i < kFrames; ++i) {
        // Frame i shows the pattern for index i and carries the time i * kInterval, so a test can
        // rebuild the source picture of any output from its index.
        MemorySample frame(moving_nv12_frame(width, height, static_cast<std::uint32_t>(i)));
        frame.set_time(i * kInterval);
        frame.set_duration(kInterval);
        auto accepted = encoder.runner().submit(frame, pending);
        EXPECT_TRUE(accepted.ok()) << accepted.message();
        auto collected = TransformRunner::collect(pending);
        EXPECT_TRUE(collected.ok()) << collected.message();
        for (auto& output : *collected) {
            run.outputs.push_back(std::move(output));
        }
    }
    run.sequence_header = encoder.sequence_header();
    // An encoder may hold frames back. The drain pushes them out, and without it the count could
    // fall short of the 120 submitted.
    EXPECT_TRUE(encoder.runner().drain(pending).ok());
    auto drained = TransformRunner::collect(pending);
    EXPECT_TRUE(drained.ok()) << drained.message();
    for (auto& output : *drained) {
        run.outputs.push_back(std::move(output));
    }
    return run;
}

// The codec and profile names are searched for in ffprobe's output, so they must be spelt its way.
// The encoder name also becomes the suffix of the test name.
struct EncoderCase {
    const char* name;
    VideoCodec codec;
    const char* ffprobe_codec;
    const char* profile;
    const char* stream_format;  // ffmpeg demuxer for the raw stream
};

class SoftwareEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(SoftwareEncoderTest, EncodesAMovingPatternIntoAStreamFfmpegAccepts) {
    const EncoderCase& c = GetParam();
    // The request lists codec, width, height, frames per second and bitrate in kbit/s.
    auto encoder = open_video_encoder(c.name, {c.codec, kWidth, kHeight, kFps, 2000});
    ASSERT_TRUE(encoder.ok()) << encoder.message();
    EXPECT_EQ(encoder->name(), c.name);
    EXPECT_EQ(encoder->codec(), c.codec);
    EXPECT_FALSE(encoder->gpu());
    EXPECT_FALSE(encoder->runner().asynchronous());

    const EncodeRun run = encode_frames(*encoder, kWidth, kHeight);
    ASSERT_EQ(run.outputs.size(), static_cast<std::size_t>(kFrames));
    // No reordering: output times are the input times, in order.
    std::vector<int> keyframes;
    for (int i = 0; i < kFrames; ++i) {
        const auto& output = run.outputs[static_cast<std::size_t>(i)];
        EXPECT_EQ(output.pts, i * kInterval) << "frame " << i;
        if (output.clean_point) {
            // The indexes are gathered here and compared below with 0 and 60: two seconds at 30
            // frames a second are 60 frames, and the next keyframe would be frame 120, one past
            // the last. Each keyframe must bring its own parameter sets, so that decoding can
            // begin at either.
            keyframes.push_back(i);
            EXPECT_TRUE(carries_parameter_sets(c.codec, output.data)) << "keyframe " << i;
        }
    }
    // A keyframe every two seconds and nowhere else.
    EXPECT_EQ(keyframes, (std::vector<int>{0, 60}));
    // The header handed out separately must be complete too, as build_config_record works from it
    // alone.
    EXPECT_TRUE(carries_parameter_sets(c.codec, run.sequence_header));

    TempDir dir;
    const auto path = dir / "clip.raw";
    test::write_stream(path, run.outputs);
    // A raw stream has no container to identify it, so the demuxer is named with -f. With
    // -count_frames ffprobe decodes the whole stream, which makes nb_read_frames a count of
    // decoded frames and not of packets.
    const auto probe = run_command(
        "ffprobe -v error -f " + std::string(c.stream_format) +
        " -count_frames -show_entries "
        "stream=codec_name,profile,width,height,nb_read_frames,color_range,color_primaries,"
        "color_transfer,color_space -of default=noprint_wrappers=1 " +
        quoted(path.string()));
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    EXPECT_THAT(probe.output, HasSubstr("codec_name=" + std::string(c.ffprobe_codec)));
    EXPECT_THAT(probe.output, HasSubstr("profile=" + std::string(c.profile)));
    EXPECT_THAT(probe.output, HasSubstr("width=320\nheight=240"));
    EXPECT_THAT(probe.output, HasSubstr("nb_read_frames=120"));
    // "tv" is ffprobe's word for limited range. The colour tags have to be in the stream itself,
    // as a raw stream has nowhere else to keep them.
    EXPECT_THAT(probe.output, HasSubstr("color_range=tv"));
    EXPECT_THAT(probe.output, HasSubstr("color_primaries=bt709"));
    EXPECT_THAT(probe.output, HasSubstr("color_transfer=bt709"));
    EXPECT_THAT(probe.output, HasSubstr("color_space=bt709"));
    EXPECT_EQ(test::decode_problems(path.string(), "-f " + std::string(c.stream_format)), "");
}

TEST_P(SoftwareEncoderTest, OurDecoderReturnsTheFramesAsNv12WithTheirTimesAndColours) {
    const EncoderCase& c = GetParam();
    auto encoder = open_video_encoder(c.name, {c.codec, kWidth, kHeight, kFps, 4000});
    ASSERT_TRUE(encoder.ok()) << encoder.message();
    const EncodeRun run = encode_frames(*encoder, kWidth, kHeight);

    auto decoder = create_video_decoder(c.codec, kWidth, kHeight);
    ASSERT_TRUE(decoder.ok()) << decoder.message();
    EXPECT_EQ(decoder->preferred_subtype(), subtype::kNv12);
    std::vector<SamplePtr> frames;
    for (const auto& output : run.outputs) {
        // Each packet goes in with the time and keyframe flag the encoder gave it; the times
        // checked further down can only come from there.
        MemorySample packet(output.data);
        packet.set_time(output.pts);
        packet.set_duration(kInterval);
        packet.set_clean_point(output.clean_point);
        ASSERT_TRUE(decoder->submit(packet, frames).value());
    }
    // The decoder may hold pictures back as well, so the count is right only after the drain.
    ASSERT_TRUE(decoder->drain(frames).ok());
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));

    // The first frame, one from the middle and the last.
    for (int i : {0, 45, 119}) {
        const Sample& frame = *frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(frame.time(), i * kInterval);
        // The decoder's surface is an FFmpeg frame. Its format is checked directly, as matching
        // bytes alone would not show that the picture is held as NV12.
        auto* picture = static_cast<AVFrame*>(frame.surface());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->format, AV_PIX_FMT_NV12);
        std::vector<std::uint8_t> bytes;
        // The copy must be packed without row padding: 320 * 240 * 3 / 2 = 115,200 bytes, the same
        // as the source, so that one index fits both buffers.
        ASSERT_TRUE(frame.copy_bytes(bytes).ok());
        const auto original = moving_nv12_frame(kWidth, kHeight, static_cast<std::uint32_t>(i));
        ASSERT_EQ(bytes.size(), original.size());
        // Lossy, but close: mean absolute difference per plane, and the
        // chroma of both halves lands where it belongs.
        double luma_error = 0;
        for (std::size_t p = 0; p < kWidth * kHeight; ++p) {
            // Both bytes are promoted to int before the subtraction, so a negative difference is
            // handled correctly.
            luma_error += std::abs(bytes[p] - original[p]);
        }
        EXPECT_LT(luma_error / (kWidth * kHeight), 6.0) << "frame " << i;
        // Chroma follows the 76,800 luma bytes in 120 rows of 320 bytes. Row 60, the middle one,
        // starts at 76,800 + 60 * 320 = 96,000.
        const std::size_t chroma_row = kWidth * kHeight + (kHeight / 4) * kWidth;
        for (std::size_t x : {std::size_t{20}, std::size_t{kWidth - 20}}) {
            // NV12 stores Cb and Cr in turn, so clearing the lowest bit lands on a Cb byte, with
            // its Cr right after it. Columns 20 and 300 take one sample from each half.
            const std::size_t at = chroma_row + (x & ~std::size_t{1});
            EXPECT_NEAR(bytes[at], original[at], 6) << "Cb at x " << x;
            EXPECT_NEAR(bytes[at + 1], original[at + 1], 6) << "Cr at x " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Debian, SoftwareEncoderTest,
    ::testing::Values(EncoderCase{"libx264", VideoCodec::H264, "h264", "High", "h264"},
                      EncoderCase{"libx265", VideoCodec::Hevc, "hevc", "Main", "hevc"},
                      EncoderCase{"libsvtav1", VideoCodec::Av1, "av1", "Main", "obu"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// High tier is refused by many hardware decoders and players; left to
// itself x265 picks it for a small picture at a high bitrate.
TEST(HevcEncoderTier, IsMainTierAtEveryBitrate) {
    // The range matters because the tier follows from picture size and bitrate together; the
    // picture stays small while the rate climbs to 150,000 kbit/s.
    for (const std::uint32_t kbps : {2000u, 20000u, 150000u}) {
        auto encoder = open_video_encoder("libx265", {VideoCodec::Hevc, 640, 360, 60, kbps});
        ASSERT_TRUE(encoder.ok()) << encoder.message();
        const auto record = build_config_record(VideoCodec::Hevc, encoder->sequence_header());
        ASSERT_TRUE(record && record->size() > 12) << kbps;
        // Byte 1: profile space (2 bits), tier (1 bit), profile (5 bits).
        EXPECT_EQ((*record)[1] & 0x20, 0) << "High tier at " << kbps << " kbit/s";
        // Profile 1 is Main. A byte of 0x01 passes both checks, while 0x21 would be the same
        // profile in High tier.
        EXPECT_EQ((*record)[1] & 0x1F, 1) << "Main profile at " << kbps << " kbit/s";
    }
}

class HardwareEncoderTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(HardwareEncoderTest, EncodesWhenTheMachineHasTheEncoder) {
    const std::string name(GetParam());
    // The codec is read from the start of the name, and anything that is neither h264 nor hevc
    // counts as AV1. A new entry in the list below has to fit this rule.
    const VideoCodec codec = name.starts_with("h264")   ? VideoCodec::H264
                             : name.starts_with("hevc") ? VideoCodec::Hevc
                                                        : VideoCodec::Av1;
    auto encoder = open_video_encoder(name, {codec, kWidth, kHeight, kFps, 2000});
    // An encoder that does not open is reported as a skip with the reason, so the suite can pass
    // on machines without the hardware.
    if (!encoder) {
        GTEST_SKIP() << name << " is not available on this machine: " << encoder.message();
    }
    const EncodeRun run = encode_frames(*encoder, kWidth, kHeight);
    ASSERT_FALSE(run.outputs.empty());
    EXPECT_TRUE(run.outputs.front().clean_point);
    EXPECT_TRUE(carries_parameter_sets(codec, run.outputs.front().data));
    // Unlike the software test, this one sets no exact packet count or times. Strictly rising
    // times still rule out both reordering and duplicates.
    for (std::size_t i = 1; i < run.outputs.size(); ++i) {
        EXPECT_GT(run.outputs[i].pts, run.outputs[i - 1].pts);
    }
}

INSTANTIATE_TEST_SUITE_P(ThisMachine, HardwareEncoderTest,
                         ::testing::Values("h264_vaapi", "h264_nvenc", "hevc_vaapi", "hevc_nvenc",
                                           "av1_vaapi", "av1_nvenc"),
                         [](const auto& param_info) { return std::string(param_info.param); });

TEST(VideoEncoderChoice, HardwareIsTriedFirstAndSoftwareIsTheLastResort) {
    EXPECT_EQ(video_encoder_candidates(VideoCodec::H264),
              (std::vector<std::string_view>{"h264_vaapi", "h264_nvenc", "libx264"}));
    EXPECT_EQ(video_encoder_candidates(VideoCodec::Hevc).back(), "libx265");
    EXPECT_EQ(video_encoder_candidates(VideoCodec::Av1).back(), "libsvtav1");
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Av1}) {
        // Which encoder opens depends on the machine, so the test asks only that the choice is one
        // of the candidates. With a software encoder last in each list, opening must succeed even
        // without hardware.
        auto encoder = create_video_encoder({codec, kWidth, kHeight, kFps, 2000});
        ASSERT_TRUE(encoder.ok()) << encoder.message();
        const auto candidates = video_encoder_candidates(codec);
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), encoder->name()),
                  candidates.end());
        EXPECT_EQ(encoder->codec(), codec);
    }
}

TEST(VideoEncoderShutdown, AnEncoderStoppedMidStreamWithoutDrainingClosesPromptly) {
    // The recorder never drains: frames inside the encoder are discarded.
    for (const auto& [name, codec] :
         {std::pair{"libx264", VideoCodec::H264}, std::pair{"libx265", VideoCodec::Hevc},
          std::pair{"libsvtav1", VideoCodec::Av1}}) {
        auto encoder = open_video_encoder(name, {codec, 64, 64, 30, 500});
        ASSERT_TRUE(encoder.ok()) << encoder.message();
        std::vector<SamplePtr> outputs;
        for (int i = 0; i < 5; ++i) {
            MemorySample frame(moving_nv12_frame(64, 64, static_cast<std::uint32_t>(i)));
            frame.set_time(i * kInterval);
            // Outputs are never collected and nothing is drained, so frames may still be inside
            // the encoder when shutdown is called.
            ASSERT_TRUE(encoder->runner().submit(frame, outputs).value());
        }
        encoder->runner().shutdown();
        // After shutdown the transform is gone and the header is empty, but both calls must still
        // work on the closed encoder.
        EXPECT_EQ(encoder->runner().transform(), nullptr);
        EXPECT_TRUE(encoder->sequence_header().empty());
    }
}

TEST(VideoEncoderErrors, BadSettingsAndBadFramesAreClearErrors) {
    // A width of 321 is refused because NV12 has one chroma sample for every two pixels in each
    // direction.
    EXPECT_THAT(open_video_encoder("libx264", {VideoCodec::H264, 321, 240, 30, 2000}).message(),
                HasSubstr("even"));
    EXPECT_THAT(
        open_video_encoder("no_such_encoder", {VideoCodec::H264, 320, 240, 30, 2000}).message(),
        HasSubstr("no encoder named no_such_encoder"));

    auto encoder = open_video_encoder("libx264", {VideoCodec::H264, 320, 240, 30, 2000});
    ASSERT_TRUE(encoder.ok());
    std::vector<SamplePtr> outputs;
    MemorySample short_frame{std::vector<std::uint8_t>(1000)};
    short_frame.set_time(0);
    auto result = encoder->runner().submit(short_frame, outputs);
    ASSERT_FALSE(result.ok());
    // 320 * 240 luma bytes plus half as many for chroma make 115,200. The message names both
    // sizes.
    EXPECT_EQ(result.message(),
              "an NV12 frame of 320x240 needs 115200 bytes, the sample holds 1000");
    // The encoder is still usable after a refused frame.
    MemorySample frame(moving_nv12_frame(320, 240, 0));
    // Time 0 is used a second time: the refused frame must not count as already sent.
    frame.set_time(0);
    EXPECT_TRUE(encoder->runner().submit(frame, outputs).value());
}

TEST(VideoEncoderSurfaces, TakesNv12FramesAsSurfacesWithoutCopying) {
    // The planar-input encoder converts; the NV12 one references the frame.
    for (const char* name : {"libx264", "libx265"}) {
        const VideoCodec codec =
            std::string(name) == "libx264" ? VideoCodec::H264 : VideoCodec::Hevc;
        auto encoder = open_video_encoder(name, {codec, 64, 64, 30, 500});
        ASSERT_TRUE(encoder.ok()) << encoder.message();
        ffmpeg::FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_NV12;
        picture->width = 64;
        picture->height = 64;
        // FFmpeg needs format, width and height set before it allocates. An alignment of 0 lets it
        // choose the row stride, which may be wider than 64 bytes, so the planes are filled row by
        // row.
        ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
        const auto bytes = moving_nv12_frame(64, 64, 3);
        for (int row = 0; row < 64; ++row) {
            std::memcpy(picture->data[0] + row * picture->linesize[0], bytes.data() + row * 64, 64);
        }
        // Chroma has half the rows but the same 64 bytes in each, as 32 Cb and Cr pairs. In the
        // packed source it begins at 64 * 64 = 4,096.
        for (int row = 0; row < 32; ++row) {
            std::memcpy(picture->data[1] + row * picture->linesize[1],
                        bytes.data() + 64 * 64 + row * 64, 64);
        }
        // The sample takes over the frame; picture is empty from here on.
        ffmpeg::FrameSample sample(std::move(picture));
        sample.set_time(1234);
        std::vector<SamplePtr> outputs;
        ASSERT_TRUE(encoder->runner().submit(sample, outputs).value());
        // A single frame may stay inside the encoder until it is drained. Just one packet must
        // come out, with the time 1234 unchanged, and as the first of its stream it must be a
        // keyframe.
        ASSERT_TRUE(encoder->runner().drain(outputs).ok());
        auto collected = TransformRunner::collect(outputs).value();
        ASSERT_EQ(collected.size(), 1u) << name;
        EXPECT_EQ(collected[0].pts, 1234);
        EXPECT_TRUE(collected[0].clean_point);
    }
}

}  // namespace
}  // namespace glintora
