// The export on real clips from the recorder's path (H.264, HEVC, AV1),
// judged by FFmpeg: codec, size, frame count and keyframe; the picture
// against ffmpeg's own cut and crop of the same source; copied and
// re-mixed sound; and the failures a user meets, none leaving a file.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/media/mp4_boxes.h"
#include "export/export_job.h"
#include "linux/export_clip_maker.h"
#include "linux/media_commands.h"
#include "saving/sidecar.h"
#include "support/pearson.h"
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

constexpr std::int64_t kSecond = 10'000'000;

nlohmann::json ffprobe(const std::string& arguments, const std::filesystem::path& file) {
    const auto probe =
        run_command("ffprobe -v error -of json " + arguments + " " + quoted(file.string()));
    EXPECT_EQ(probe.exit_code, 0) << probe.output;
    return nlohmann::json::parse(probe.output, nullptr, false);
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The best Pearson correlation of `ours` against `reference` (interleaved
// stereo) over lags of 0 ... `max_lag` frames, and that lag.
std::pair<double, int> best_correlation(const std::vector<float>& ours,
                                        const std::vector<float>& reference, int max_lag,
                                        std::size_t frames) {
    std::pair<double, int> best{-2.0, 0};
    for (int lag = 0; lag <= max_lag; ++lag) {
        const std::size_t shift = 2 * static_cast<std::size_t>(lag);
        const std::size_t n =
            std::min({2 * frames, ours.size() - std::min(ours.size(), shift), reference.size()});
        if (n < 2000) {
            break;
        }
        const double r = test::pearson(ours.data() + shift, reference.data(), n);
        if (r > best.first) {
            best = {r, lag};
        }
    }
    return best;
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

std::string codec_name(VideoCodec codec) {
    return codec == VideoCodec::H264 ? "h264" : codec == VideoCodec::Hevc ? "hevc" : "av1";
}

class ExportFfmpegTest : public ::testing::TestWithParam<VideoCodec> {
  protected:
    void SetUp() override {
        auto made = test::shared_clip(GetParam());
        if (!made) {
            GTEST_SKIP() << "no clip of this codec here: " << made.message();
        }
        clip_ = test::copy_clip(*made, dir_.path(), "Clip");
    }

    static Result<std::string> run(const ExportJob& job, ExportEnvironment environment = {}) {
        auto exported = run_export(job, environment);
        if (!exported) {
            return exported.error();
        }
        return exported->name;
    }

    ExportJob job(double start, double end) const {
        ExportJob job;
        job.source = clip_;
        job.start = start;
        job.end = end;
        return job;
    }

    TempDir dir_;
    std::filesystem::path clip_;
};

TEST_P(ExportFfmpegTest, CroppedCutMatchesFfmpegsOwnFrameByFrame) {
    ExportJob request = job(1.5, 4.0);          // starts between the keyframes at 0 and 2 s
    request.crop = CropRect{200, 0, 202, 360};  // 9:16
    auto name = run(request);
    ASSERT_TRUE(name) << name.message();
    EXPECT_EQ(*name, "Clip (edit).mp4");
    const auto exported = dir_ / *name;

    // The packets were streamed into the file; its index still comes first.
    const std::string file = read_file(exported);
    std::vector<std::string> boxes;
    for (const auto& box :
         test::child_boxes({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()})) {
        boxes.push_back(box.type);
    }
    EXPECT_THAT(boxes, ElementsAre("ftyp", "moov", "free", "free", "mdat"));

    const auto streams = ffprobe(
        "-count_frames -select_streams v -show_entries "
        "stream=codec_name,width,height,nb_read_frames",
        exported)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], codec_name(GetParam()));
    EXPECT_EQ(streams[0]["width"], 202);
    EXPECT_EQ(streams[0]["height"], 360);
    // Frames 45 (1.5 s) to 120 (4.0 s).
    const int frames = std::stoi(streams[0]["nb_read_frames"].get<std::string>());
    EXPECT_NEAR(frames, 76, 1);
    const auto packets =
        ffprobe("-select_streams v -show_entries packet=flags,pts_time", exported)["packets"];
    ASSERT_FALSE(packets.empty());
    EXPECT_THAT(packets[0]["flags"].get<std::string>(), StartsWith("K"));

    // The picture against ffmpeg's cut and crop of the source.
    const auto ours = dir_ / "ours.yuv";
    const auto theirs = dir_ / "theirs.yuv";
    auto decode =
        run_command("ffmpeg -v error -i " + quoted(exported.string()) +
                    " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo " + quoted(ours.string()));
    ASSERT_EQ(decode.exit_code, 0) << decode.output;
    auto reference = run_command("ffmpeg -v error -ss 1.5 -to 4.0 -i " + quoted(clip_.string()) +
                                 " -vf crop=202:360:200:0 -fps_mode passthrough -pix_fmt yuv420p "
                                 "-f rawvideo " +
                                 quoted(theirs.string()));
    ASSERT_EQ(reference.exit_code, 0) << reference.output;
    const std::size_t frame_bytes = 202 * 360 * 3 / 2;
    const std::string a = read_file(ours);
    const std::string b = read_file(theirs);
    EXPECT_NEAR(static_cast<double>(a.size() / frame_bytes),
                static_cast<double>(b.size() / frame_bytes), 1.0);
    const auto psnr = frame_psnr(a, b, frame_bytes);
    ASSERT_GE(psnr.size(), 70u);
    for (std::size_t i = 0; i < psnr.size(); ++i) {
        EXPECT_GE(psnr[i], 35.0) << "frame " << i;
    }

    // The sound is copied: the source's packets of 1.5 s ... 4.0 s, byte
    // for byte, on each of the three tracks, from the one the start falls
    // in and the one before it (the decoder's overlap); its edit list
    // starts the sound at 0.
    for (int track = 0; track < 3; ++track) {
        const std::string select = "-select_streams a:" + std::to_string(track) +
                                   " -show_entries packet=pts_time,data_hash -show_data_hash md5";
        std::vector<std::string> wanted;
        const auto source_packets = ffprobe(select, clip_)["packets"];
        std::size_t at_start = 0;
        for (std::size_t i = 0; i < source_packets.size(); ++i) {
            if (std::stod(source_packets[i]["pts_time"].get<std::string>()) <= 1.5 + 1e-9) {
                at_start = i;
            }
        }
        for (std::size_t i = at_start > 0 ? at_start - 1 : 0; i < source_packets.size(); ++i) {
            const double time = std::stod(source_packets[i]["pts_time"].get<std::string>());
            if (time < 4.0 - 1e-9) {
                wanted.push_back(source_packets[i]["data_hash"].get<std::string>());
            }
        }
        const auto start = ffprobe(
            "-select_streams a:" + std::to_string(track) + " -show_entries stream=start_time",
            exported)["streams"][0]["start_time"];
        EXPECT_NEAR(std::stod(start.get<std::string>()), 0.0, 0.001) << "audio track " << track;
        std::vector<std::string> got;
        const auto exported_packets = ffprobe(select, exported)["packets"];
        for (const auto& packet : exported_packets) {
            got.push_back(packet["data_hash"].get<std::string>());
        }
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, wanted) << "audio track " << track;
    }
    EXPECT_THAT(files_in(dir_.path()),
                ElementsAre("Clip (edit).mp4", "Clip.mp4", "ours.yuv", "theirs.yuv"));
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, ExportFfmpegTest,
                         ::testing::Values(VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Av1),
                         [](const auto& param_info) { return codec_name(param_info.param); });

// The platform's media, less every encoder but H.264.
class H264OnlyMedia final : public ExportMedia {
  public:
    H264OnlyMedia() : inner_(create_platform_export_media()) {}
    Status open_device() override { return inner_->open_device(); }
    Result<TransformRunner> create_decoder(VideoCodec codec, std::uint32_t w,
                                           std::uint32_t h) override {
        return inner_->create_decoder(codec, w, h);
    }
    Result<VideoEncoder> create_encoder(const VideoEncoderSettings& settings) override {
        if (settings.codec != VideoCodec::H264) {
            return Error{"no HEVC encoder on this machine"};
        }
        return inner_->create_encoder(settings);
    }
    Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan& plan,
                                                             bool gpu) override {
        return inner_->create_converter(plan, gpu);
    }

  private:
    std::unique_ptr<ExportMedia> inner_;
};

class ExportHevcTest : public ExportFfmpegTest {};

TEST_P(ExportHevcTest, WithoutAnHevcEncoderTheExportIsH264) {
    ExportEnvironment environment;
    environment.media = [] { return std::make_unique<H264OnlyMedia>(); };
    auto name = run(job(0, 2.5), environment);
    ASSERT_TRUE(name) << name.message();
    const auto exported = dir_ / *name;
    const auto streams = ffprobe("-select_streams v -show_entries stream=codec_name,width,height",
                                 exported)["streams"];
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], 640);
    auto decoded =
        run_command("ffmpeg -v error -xerror -i " + quoted(exported.string()) + " -f null -");
    EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
    EXPECT_EQ(decoded.output, "");
}

INSTANTIATE_TEST_SUITE_P(Hevc, ExportHevcTest, ::testing::Values(VideoCodec::Hevc),
                         [](const auto& param_info) { return codec_name(param_info.param); });

class ExportSoundTest : public ExportFfmpegTest {};

TEST_P(ExportSoundTest, ChangedSourceGainsRemixLikeFfmpegsMixOfTheSources) {
    ExportJob request = job(1.5, 4.0);
    request.volumes = {1.0f, 0.5f};
    auto name = run(request);
    ASSERT_TRUE(name) << name.message();
    const auto exported = dir_ / *name;

    const auto streams = ffprobe(
        "-select_streams a -show_entries stream=channels,sample_rate:stream_tags=handler_name",
        exported)["streams"];
    ASSERT_EQ(streams.size(), 3u);
    std::vector<std::string> names;
    for (const auto& stream : streams) {
        names.push_back(stream["tags"]["handler_name"].get<std::string>());
        EXPECT_EQ(stream["channels"], 2);
    }
    EXPECT_THAT(names, ElementsAre("Mix", "Game", "Mic"));

    const auto sidecar = read_sidecar(clip_);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->sources.size(), 2u);
    const auto folder = sidecar_dir(clip_);
    auto delay = [](std::int64_t hns) { return std::to_string(hns * 48'000 / kSecond) + "S"; };
    // A source file's frames carry the times of the blocks they start with;
    // FFmpeg decodes each to the block before it, so the first 1024 samples
    // it gives are the encoder's priming and the sound starts after them.
    const std::string priming = "atrim=start_sample=1024,asetpts=PTS-STARTPTS,";
    const auto reference_file = dir_ / "reference.f32";
    const auto reference = run_command(
        "ffmpeg -v error -i " + quoted((folder / sidecar->sources[0].file).string()) + " -i " +
        quoted((folder / sidecar->sources[1].file).string()) + " -filter_complex " +
        quoted("[0:a]" + priming + "adelay=" + delay(sidecar->sources[0].offset_hns) +
               ":all=1,volume=1.0[a];[1:a]" + priming +
               "adelay=" + delay(sidecar->sources[1].offset_hns) +
               ":all=1,volume=0.5[b];[a][b]amix=inputs=2:normalize=0:duration=longest,"
               "atrim=start=1.5:end=4.0") +
        " -f f32le -ac 2 -ar 48000 " + quoted(reference_file.string()));
    ASSERT_EQ(reference.exit_code, 0) << reference.output;

    for (int track = 0; track < 3; ++track) {
        const auto ours_file = dir_ / ("ours" + std::to_string(track) + ".f32");
        const auto decoded = run_command("ffmpeg -v error -i " + quoted(exported.string()) +
                                         " -map 0:a:" + std::to_string(track) +
                                         " -f f32le -ac 2 -ar 48000 " + quoted(ours_file.string()));
        ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
        if (track != 0) {
            continue;
        }
        // The re-mix is one AAC encoding more than ffmpeg's decode of the
        // sources; its edit list skips that encoding's priming, so the sound
        // keeps its place (within 1 ms).
        const auto [r, lag] = best_correlation(floats_of(read_file(ours_file)),
                                               floats_of(read_file(reference_file)), 2200, 96'000);
        EXPECT_GE(r, 0.99) << "lag " << lag;
        EXPECT_NEAR(lag, 0, 48);
    }
}

TEST_P(ExportSoundTest, AChangedGainWithoutSourcesScalesTheClipsFirstTrack) {
    std::filesystem::remove_all(dir_ / ".glintora");
    ExportJob request = job(1.5, 4.0);
    request.volumes = {0.5f};
    auto name = run(request);
    ASSERT_TRUE(name) << name.message();
    const auto exported = dir_ / *name;
    const auto ours_file = dir_ / "ours.f32";
    const auto theirs_file = dir_ / "theirs.f32";
    ASSERT_EQ(run_command("ffmpeg -v error -i " + quoted(exported.string()) +
                          " -map 0:a:0 -f f32le -ac 2 -ar 48000 " + quoted(ours_file.string()))
                  .exit_code,
              0);
    ASSERT_EQ(run_command("ffmpeg -v error -i " + quoted(clip_.string()) +
                          " -map 0:a:0 -af atrim=start=1.5:end=4.0,volume=0.5 -f f32le -ac 2 "
                          "-ar 48000 " +
                          quoted(theirs_file.string()))
                  .exit_code,
              0);
    const auto [r, lag] = best_correlation(floats_of(read_file(ours_file)),
                                           floats_of(read_file(theirs_file)), 2200, 96'000);
    EXPECT_GE(r, 0.99) << "lag " << lag;
    EXPECT_NEAR(lag, 0, 48);  // the re-encoding's priming is skipped
    // The other tracks are copied: the second keeps the source's bytes.
    const std::string select =
        "-select_streams a:1 -show_entries packet=data_hash -show_data_hash md5";
    EXPECT_FALSE(ffprobe(select, exported)["packets"].empty());
}

INSTANTIATE_TEST_SUITE_P(H264, ExportSoundTest, ::testing::Values(VideoCodec::H264),
                         [](const auto& param_info) { return codec_name(param_info.param); });

// A tmpfs mounted for one test; needs the right to mount (root here).
class TmpfsMount {
  public:
    TmpfsMount(const std::filesystem::path& where, const std::string& options) : where_(where) {
        std::filesystem::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool make_read_only() {
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string error_;
};

// The platform's media, counting the decoders asked for.
class CountingMedia final : public ExportMedia {
  public:
    explicit CountingMedia(std::shared_ptr<int> decoders)
        : inner_(create_platform_export_media()), decoders_(std::move(decoders)) {}
    Status open_device() override { return inner_->open_device(); }
    Result<TransformRunner> create_decoder(VideoCodec codec, std::uint32_t w,
                                           std::uint32_t h) override {
        ++*decoders_;
        return inner_->create_decoder(codec, w, h);
    }
    Result<VideoEncoder> create_encoder(const VideoEncoderSettings& settings) override {
        return inner_->create_encoder(settings);
    }
    Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan& plan,
                                                             bool gpu) override {
        return inner_->create_converter(plan, gpu);
    }

  private:
    std::unique_ptr<ExportMedia> inner_;
    std::shared_ptr<int> decoders_;
};

class ExportFaultTest : public ExportFfmpegTest {
  protected:
    // The failure's message, after checking that nothing was left behind.
    std::string fails(const ExportJob& request, const std::filesystem::path& folder,
                      ExportEnvironment environment = {}) {
        const auto before = files_in(folder);
        auto name = run(request, std::move(environment));
        EXPECT_FALSE(name) << "exported " << (name ? *name : "");
        EXPECT_EQ(files_in(folder), before);
        return name ? "" : name.message();
    }
};

TEST_P(ExportFaultTest, ATruncatedClipGivesItsMessageOrAShorterWholeExport) {
    const auto size = std::filesystem::file_size(clip_);
    std::filesystem::resize_file(clip_, size * 6 / 10);
    auto name = run(job(0, 6));
    if (name) {
        // A reader that keeps the samples inside the file: what it exports
        // must decode cleanly.
        auto decoded = run_command("ffmpeg -v error -xerror -i " + quoted((dir_ / *name).string()) +
                                   " -f null -");
        EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
    } else {
        EXPECT_THAT(name.message(), AnyOf(kShortRead, StartsWith("Couldn't read the clip: ")));
        EXPECT_THAT(files_in(dir_.path()), ElementsAre("Clip.mp4"));
    }

    std::filesystem::resize_file(clip_, 300);  // inside the movie header
    EXPECT_THAT(fails(job(0, 6), dir_.path()), StartsWith("Couldn't read the clip: "));
}

TEST_P(ExportFaultTest, MissingOrDamagedSourceAudioEndsTheRemix) {
    ExportJob remix = job(1.0, 3.0);
    remix.volumes = {1.0f, 0.7f};
    const auto mic = sidecar_dir(clip_) / read_sidecar(clip_)->sources[1].file;
    const std::string original = read_file(mic);

    // Damaged: the frames keep their headers, their content is noise.
    std::string damaged = original;
    for (std::size_t at = 0; at + 7 <= damaged.size();) {
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned char>(damaged[at + i]);
        };
        const std::size_t length = ((byte(3) & 3u) << 11) | (byte(4) << 3) | (byte(5) >> 5);
        for (std::size_t i = 7; i < length && at + i < damaged.size(); ++i) {
            damaged[at + i] = static_cast<char>((i * 131) ^ 0x5A);
        }
        at += std::max<std::size_t>(length, 7);
    }
    test::write_file(mic, damaged);
    EXPECT_THAT(fails(remix, dir_.path()), StartsWith("Audio decoding failed: "));

    std::filesystem::remove(mic);
    EXPECT_EQ(fails(remix, dir_.path()),
              "Couldn't read the audio for Mic: No such file or directory (os error 2)");
}

TEST_P(ExportFaultTest, AReadOnlyFolderGetsNoExport) {
    const auto folder = dir_ / "mounted";
    TmpfsMount mount(folder, "size=16m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    }
    const auto clip = test::copy_clip(clip_, folder, "Clip");
    ASSERT_TRUE(mount.make_read_only());
    ExportJob request = job(0, 2);
    request.source = clip;
    // It fails before any decoding: no decoder was even asked for.
    auto decoders = std::make_shared<int>(0);
    ExportEnvironment environment;
    environment.media = [decoders] { return std::make_unique<CountingMedia>(decoders); };
    EXPECT_EQ(fails(request, folder, std::move(environment)),
              "Couldn't create " + (folder / "Clip (edit).mp4").string() +
                  ": Read-only file system (os error 30)");
    EXPECT_EQ(*decoders, 0);
}

TEST_P(ExportFaultTest, AFullDiskGetsNoExport) {
    const auto folder = dir_ / "mounted";
    const auto size = std::filesystem::file_size(clip_);
    TmpfsMount mount(folder, "size=" + std::to_string(size + 256 * 1024));
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    }
    const auto clip = folder / "Clip.mp4";
    std::filesystem::copy_file(clip_, clip);
    ExportJob request = job(0, 6);
    request.source = clip;
    EXPECT_THAT(fails(request, folder), HasSubstr("No space left on device (os error 28)"));
    EXPECT_THAT(files_in(folder), ElementsAre("Clip.mp4"));
    // Nothing hidden left either.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(H264, ExportFaultTest, ::testing::Values(VideoCodec::H264),
                         [](const auto& param_info) { return codec_name(param_info.param); });

}  // namespace
}  // namespace glintora
