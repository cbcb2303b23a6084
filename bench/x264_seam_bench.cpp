// libx264 through our transform seam against the ffmpeg command with the
// same settings on the same 1920x1080 NV12 frames at 60 fps. Both report the
// process CPU time per frame (every encoder thread counted, as
// /usr/bin/time would); the ratio is ours / ffmpeg's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/os.h"
#include "linux/capture/encoders.h"
#include "linux/capture/ffmpeg_transform.h"
#include "linux/nv12_pattern.h"

namespace glintora {
namespace {

// Thirty generated frames are the shared input: the in-process encode borrows them as bytes or as
// prebuilt AVFrames, and the child process reads them from a temporary raw file. These inputs are
// function-local statics, and the benchmark touches them before its first measurement so that
// building them is not charged to an encode. Each encode reads the CPU clock before and after its
// work and returns the cost with the resulting bitrate. The benchmark alternates the two encodes
// for five rounds and turns the collected costs into medians.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kFps = 60;
constexpr std::uint32_t kKbps = 12'000;
constexpr int kDistinctFrames = 30;
constexpr int kLoops = 8;  // 240 frames per run
constexpr int kFramesPerRun = kDistinctFrames * kLoops;

// Built on the first call and kept until exit, so spans into these buffers stay valid for the
// whole run. Each NV12 frame takes 1920 * 1080 * 3 / 2 = 3,110,400 bytes, about 93 MB for all 30.
const std::vector<std::vector<std::uint8_t>>& frames() {
    static const auto generated = [] {
        std::vector<std::vector<std::uint8_t>> all;
        for (int i = 0; i < kDistinctFrames; ++i) {
            all.push_back(test::moving_nv12_frame(kWidth, kHeight, static_cast<std::uint32_t>(i)));
        }
        return all;
    }();
    return generated;
}

// A frame the caller owns, lent to the encoder for one submit (the capture
// thread's pattern: it reuses its frame buffers).
class BorrowedFrame final : public Sample {
  public:
    // Stores only the view; the bytes must outlive this object.
    explicit BorrowedFrame(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::int64_t> time() const override { return time_; }
    void set_time(std::int64_t hns) override { time_ = hns; }
    std::optional<std::int64_t> duration() const override { return duration_; }
    void set_duration(std::int64_t hns) override { duration_ = hns; }
    std::optional<bool> clean_point() const override { return std::nullopt; }
    // Raw input carries no key frame mark, so the flag is dropped and clean_point() stays empty.
    void set_clean_point(bool) override {}
    Status copy_bytes(std::vector<std::uint8_t>& out) const override {
        out.assign(bytes_.begin(), bytes_.end());
        return {};
    }
    // Hands out the borrowed bytes themselves, where copy_bytes() has to duplicate the frame.
    std::span<const std::uint8_t> memory() const override { return bytes_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::optional<std::int64_t> time_;
    std::optional<std::int64_t> duration_;
};

// Ties the temporary file to a static's lifetime, so it is deleted at normal process exit. The
// error_code overload keeps a failed removal from throwing out of the destructor.
struct RawFile {
    std::filesystem::path path = os::temp_folder() / "glintora-x264-bench.nv12";
    ~RawFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& raw_file() {
    static const RawFile file;
    // Initialised after `file`, whose path it needs, and only once. The 30 frames are written back
    // to back without headers, so the reader must be told size, format and rate.
    static const bool written = [] {
        std::ofstream out(file.path, std::ios::binary);
        for (const auto& frame : frames()) {
            out.write(reinterpret_cast<const char*>(frame.data()),
                      static_cast<std::streamsize>(frame.size()));
        }
        return static_cast<bool>(out);
    }();
    (void)written;
    return file.path;
}

// Adds user and system time. RUSAGE_SELF covers all threads of this process, RUSAGE_CHILDREN only
// children that have ended and been waited for.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double cpu_seconds = 0;
    double kbps = 0;
};

// The same frames as NV12 AVFrames: what a capture that converts straight
// into FFmpeg frames hands over (the encoder takes a reference, no copy).
const std::vector<ffmpeg::FramePtr>& surfaces() {
    static const auto made = [] {
        std::vector<ffmpeg::FramePtr> all;
        for (const auto& bytes : frames()) {
            ffmpeg::FramePtr frame(av_frame_alloc());
            frame->format = AV_PIX_FMT_NV12;
            frame->width = kWidth;
            frame->height = kHeight;
            // Allocation depends on the format, width and height set above; 0 lets FFmpeg choose
            // the alignment.
            av_frame_get_buffer(frame.get(), 0);
            // Copied row by row because alignment may make linesize larger than the 1920 bytes of
            // picture in a row.
            for (std::uint32_t row = 0; row < kHeight; ++row) {
                std::memcpy(frame->data[0] + row * frame->linesize[0], bytes.data() + row * kWidth,
                            kWidth);
            }
            // The interleaved chroma plane starts at byte 1920 * 1080 = 2,073,600 and has 540
            // rows, each still 1920 bytes wide since every U and V pair serves two pixels.
            for (std::uint32_t row = 0; row < kHeight / 2; ++row) {
                std::memcpy(frame->data[1] + row * frame->linesize[1],
                            bytes.data() + kWidth * kHeight + row * kWidth, kWidth);
            }
            all.push_back(std::move(frame));
        }
        return all;
    }();
    return made;
}

// A frame lent as its AVFrame.
class SurfaceFrame final : public ffmpeg::TimedSample {
  public:
    // Does not take ownership; the frame stays with surfaces().
    explicit SurfaceFrame(AVFrame* frame) : frame_(frame) {}
    Status copy_bytes(std::vector<std::uint8_t>&) const override {
        return Error{"not needed here"};
    }
    void* surface() const override { return frame_; }

  private:
    AVFrame* frame_;
};

// 240 frames through the seam: open, submit + collect per frame, drain.
Result<Run> encode_through_seam(bool as_surfaces) {
    // Read before the encoder opens, so setup cost counts here just as process startup counts for
    // the command.
    const double before = cpu_seconds(RUSAGE_SELF);
    auto encoder = open_video_encoder("libx264", {VideoCodec::H264, kWidth, kHeight, kFps, kKbps});
    if (!encoder) {
        return encoder.error();
    }
    std::vector<SamplePtr> pending;
    std::int64_t bytes = 0;
    auto take = [&]() -> Status {
        auto collected = TransformRunner::collect(pending);
        if (!collected) {
            return collected.error();
        }
        for (const auto& output : *collected) {
            bytes += static_cast<std::int64_t>(output.data.size());
        }
        return {};
    };
    for (int i = 0; i < kFramesPerRun; ++i) {
        const auto index = static_cast<std::size_t>(i % kDistinctFrames);
        BorrowedFrame in_memory(frames()[index]);
        SurfaceFrame surface(surfaces()[index].get());
        // The cast gives both branches the common type Sample&, which the conditional needs for
        // two unrelated derived classes.
        Sample& frame = as_surfaces ? static_cast<Sample&>(surface) : in_memory;
        // Times are in 100 ns units: 10,000,000 / 60, cut to 166,666. The last frame, 239, starts
        // at 39,833,174, about 16 microseconds early.
        frame.set_time(i * std::int64_t{166'666});
        frame.set_duration(166'666);
        if (auto accepted = encoder->runner().submit(frame, pending); !accepted) {
            return accepted.error();
        }
        if (auto status = take(); !status) {
            return status.error();
        }
    }
    // Brings out what the encoder still holds; without it and the take() below, the byte count
    // could miss the final frames.
    if (auto status = encoder->runner().drain(pending); !status) {
        return status.error();
    }
    if (auto status = take(); !status) {
        return status.error();
    }
    encoder->runner().shutdown();
    // 240 frames at 60 fps last 4 seconds, so 6,000,000 bytes give 48,000 kbit / 4 = 12,000 kbps.
    return Run{cpu_seconds(RUSAGE_SELF) - before,
               static_cast<double>(bytes) * 8 / 1000 / (kFramesPerRun / double{kFps})};
}

// The same frames and settings through the ffmpeg command.
Result<Run> encode_with_ffmpeg() {
    const auto output = os::temp_folder() / "glintora-x264-bench.h264";
    // -stream_loop counts repeats after the first pass, so 7 gives the same 8 passes. Size, rate
    // and bitrate are spelled out in the text: changing kWidth, kHeight, kFps or kKbps means
    // changing them here too.
    const std::string command =
        "ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt nv12 -s 1920x1080 -r 60 -stream_loop " +
        std::to_string(kLoops - 1) + " -i '" + raw_file().string() +
        "' -c:v libx264 -preset veryfast -tune zerolatency -profile:v high -b:v 12000k "
        "-g 120 -keyint_min 120 -bf 0 -flags +global_header "
        "-x264-params scenecut=0:repeat-headers=1 -color_primaries bt709 -color_trc bt709 "
        "-colorspace bt709 -color_range tv -f h264 '" +
        output.string() + "'";
    // std::system waits for the command, so its CPU time has reached the children's total by the
    // second reading.
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) {
        return Error{"ffmpeg failed"};
    }
    const double cpu = cpu_seconds(RUSAGE_CHILDREN) - before;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(output, error);
    std::filesystem::remove(output, error);
    return Run{cpu, static_cast<double>(bytes) * 8 / 1000 / (kFramesPerRun / double{kFps})};
}

// Sorts its own copy, leaving the caller's order alone. Five values give the third smallest, an
// even count the upper of the middle two; the list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Alternates the two so that load from other processes hits both alike;
// reports the medians per frame and their ratio.
void BM_X264SeamVersusFfmpeg(benchmark::State& state) {
    const bool as_surfaces = state.range(0) != 0;
    frames();
    surfaces();
    raw_file();
    constexpr int kRounds = 5;
    std::vector<double> seam_ms, ffmpeg_ms;
    double seam_kbps = 0, ffmpeg_kbps = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto seam = encode_through_seam(as_surfaces);
            auto ffmpeg = encode_with_ffmpeg();
            if (!seam || !ffmpeg) {
                // When both fail, the seam's message is the one reported.
                state.SkipWithError((seam ? ffmpeg.message() : seam.message()).c_str());
                return;
            }
            seam_ms.push_back(seam->cpu_seconds * 1000 / kFramesPerRun);
            ffmpeg_ms.push_back(ffmpeg->cpu_seconds * 1000 / kFramesPerRun);
            // Overwritten each round, so the bitrate counters show the last round, unlike the CPU
            // medians.
            seam_kbps = seam->kbps;
            ffmpeg_kbps = ffmpeg->kbps;
        }
    }
    state.SetLabel(as_surfaces ? "frames as AVFrame surfaces" : "frames as memory bytes");
    state.counters["seam_cpu_ms_per_frame"] = median(seam_ms);
    state.counters["ffmpeg_cpu_ms_per_frame"] = median(ffmpeg_ms);
    // A ratio of medians, not a median of per-round ratios: 2.2 ms against 2.0 ms gives 1.1.
    state.counters["ratio"] = median(seam_ms) / median(ffmpeg_ms);
    state.counters["seam_kbps"] = seam_kbps;
    state.counters["ffmpeg_kbps"] = ffmpeg_kbps;
}

// Argument 0 lends memory bytes, 1 lends AVFrames. One iteration is enough because the function
// repeats the work in its own rounds.
BENCHMARK(BM_X264SeamVersusFfmpeg)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace glintora
