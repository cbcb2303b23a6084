// Resident memory of a full replay buffer: drives the real Recorder (its
// video thread, capture threads, mixer and the real AAC encoders) on a clock
// that runs `speed` times faster than real time, with a scripted desktop, a
// scripted video encoder emitting 20 Mbit/s of 60 fps packets (a bigger
// keyframe every 2 s) and scripted audio sources playing tones. Once the
// stream has run past the 300 s buffer it prints the process's resident
// size, the payload the buffer holds, and the difference.
//
//   recorder_memory_harness [stream_seconds=310] [speed=10] [sources=2]
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "capture/aac_block_encoder.h"
#include "capture/audio_source.h"
#include "capture/audio_source_device.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/recorder.h"
#include "capture/transform.h"
#include "harness_support.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavutil/log.h>
}

namespace glintora {
namespace {

constexpr std::uint32_t kFps = 60;
constexpr std::uint32_t kVideoKbps = 20'000;
constexpr std::uint32_t kGopFrames = 2 * kFps;
// A keyframe weighs this many ordinary frames.
constexpr std::uint32_t kKeyframeWeight = 8;

// Stream time runs `speed` times faster than the steady clock; sleeps are
// shortened to match, so every thread paces itself exactly as it would in
// real time, only sooner.
class FastClock final : public Clock {
  public:
    explicit FastClock(double speed) : speed_(speed), start_(std::chrono::steady_clock::now()) {}
    std::int64_t now() override {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        const auto hns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
        return static_cast<std::int64_t>(static_cast<double>(hns) * speed_);
    }
    void sleep(std::int64_t hns) override {
        if (hns <= 0) {
            return;
        }
        const auto real_ns = static_cast<std::int64_t>(static_cast<double>(hns) * 100.0 / speed_);
        std::this_thread::sleep_for(std::chrono::nanoseconds(real_ns));
    }

  private:
    double speed_;
    std::chrono::steady_clock::time_point start_;
};

// The screen changes continuously: every wait ends with a new image.
class ScriptedDuplication final : public DesktopDuplication {
  public:
    explicit ScriptedDuplication(Clock& clock) : clock_(clock) {}
    std::uint32_t source_width() const override { return 1920; }
    std::uint32_t source_height() const override { return 1080; }
    Status prepare_output(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    Result<AcquireOutcome> acquire(int timeout_ms) override {
        clock_.sleep(static_cast<std::int64_t>(timeout_ms) * kHnsPerMillisecond);
        return AcquireOutcome::NewImage;
    }
    Result<std::unique_ptr<Sample>> convert(std::uint64_t, bool) override {
        return std::unique_ptr<Sample>(std::make_unique<MemorySample>());
    }

  private:
    Clock& clock_;
};

class ScriptedDesktop final : public DesktopCapture {
  public:
    explicit ScriptedDesktop(Clock& clock) : clock_(clock) {}
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t) override {
        return std::unique_ptr<DesktopDuplication>(std::make_unique<ScriptedDuplication>(clock_));
    }

  private:
    Clock& clock_;
};

// H.264-shaped access units at the requested bitrate: an IDR with its
// parameter sets in band every 2 s, slices of equal size in between.
class ScriptedEncoder final : public FrameEncoder {
  public:
    explicit ScriptedEncoder(std::uint32_t bitrate_kbps) {
        const double gop_bytes = bitrate_kbps * 1000.0 / 8.0 * kGopFrames / kFps;
        delta_bytes_ = static_cast<std::size_t>(gop_bytes / (kGopFrames - 1 + kKeyframeWeight));
        key_bytes_ = delta_bytes_ * kKeyframeWeight;
    }
    const std::string& name() const override { return name_; }
    bool gpu() const override { return false; }
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        const bool key = frames_++ % kGopFrames == 0;
        // Sizes vary frame to frame as a real encoder's do (uniform within
        // +-75% of the mean, keyframes +-25%), so the allocator sees the
        // same mix of sizes it would in the program.
        random_ = random_ * 6364136223846793005u + 1442695040888963407u;
        const double unit = static_cast<double>(random_ >> 11) / 9007199254740992.0;
        const double factor = key ? 0.75 + 0.5 * unit : 0.25 + 1.5 * unit;
        const auto size =
            static_cast<std::size_t>(static_cast<double>(key ? key_bytes_ : delta_bytes_) * factor);
        // The encoder's own packet, copied out and released as libavcodec's is.
        std::vector<std::uint8_t> packet;
        if (key) {
            packet = {0, 0, 0,    1,    0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0, 0,
                      0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0, 0,    0,    0,    1, 0x65};
        } else {
            packet = {0, 0, 0, 1, 0x41};
        }
        // Slice data that holds no start code.
        packet.resize(size, 0xA5);
        outputs.push_back(
            EncodedOutput{{packet.begin(), packet.end()}, frame.time().value_or(0), key});
        return true;
    }
    Status pump(std::vector<EncodedOutput>&) override { return {}; }
    std::vector<std::uint8_t> sequence_header() override { return {}; }

    std::size_t delta_bytes() const { return delta_bytes_; }
    std::size_t key_bytes() const { return key_bytes_; }

  private:
    std::string name_ = "scripted H.264";
    std::uint64_t frames_ = 0;
    std::uint64_t random_ = 1;
    std::size_t delta_bytes_ = 0;
    std::size_t key_bytes_ = 0;
};

// A 48 kHz float stereo source handing out 10 ms packets of a tone as the
// clock makes them due, with device times on the clock's own scale.
class ToneStream final : public AudioCaptureStream {
  public:
    ToneStream(Clock& clock, double frequency) : clock_(clock) {
        // 1 kHz and 600 Hz both repeat within one 480-frame packet.
        for (std::uint32_t i = 0; i < kPacketFrames; ++i) {
            const auto v = static_cast<float>(
                0.3 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48'000.0));
            samples_[2 * i] = v;
            samples_[2 * i + 1] = v;
        }
    }
    const std::string& friendly_name() const override { return name_; }
    bool loopback() const override { return true; }
    AudioStreamFormat format() const override { return {SampleFormat::F32, 2, 48'000}; }
    Status start() override {
        start_ = mix_frames_from_hns(clock_.now());
        return {};
    }
    Result<std::optional<AudioPacket>> next_packet() override {
        const std::int64_t due = mix_frames_from_hns(clock_.now()) - start_;
        if (due - produced_ < kPacketFrames) {
            return std::optional<AudioPacket>();
        }
        AudioPacket packet;
        packet.data = reinterpret_cast<const std::uint8_t*>(samples_.data());
        packet.bytes = sizeof samples_;
        packet.frames = kPacketFrames;
        packet.queued = static_cast<std::uint32_t>(due - produced_);
        packet.device_time = hns_from_mix_frames(start_ + produced_);
        return std::optional<AudioPacket>(packet);
    }
    Status release_packet() override {
        produced_ += kPacketFrames;
        return {};
    }

  private:
    static constexpr std::uint32_t kPacketFrames = 480;
    Clock& clock_;
    std::string name_ = "scripted tone";
    std::array<float, 2 * kPacketFrames> samples_{};
    std::int64_t start_ = 0;
    std::int64_t produced_ = 0;
};

class ToneCapture final : public AudioCapture {
  public:
    explicit ToneCapture(Clock& clock) : clock_(clock) {}
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                     const std::atomic<bool>&) override {
        const double frequency = id == kDefaultInputId ? 600.0 : 1000.0;
        return std::unique_ptr<AudioCaptureStream>(std::make_unique<ToneStream>(clock_, frequency));
    }

  private:
    Clock& clock_;
};

struct Payload {
    std::uint64_t video_bytes = 0;
    std::size_t video_packets = 0;
    std::uint64_t audio_bytes = 0;
    std::size_t audio_packets = 0;
    double video_seconds = 0;
    std::uint64_t total() const { return video_bytes + audio_bytes; }
};

Payload payload_of(const ReplayBuffer& buffer) {
    Payload payload;
    auto snapshot = buffer.snapshot(0);
    if (!snapshot) {
        return payload;
    }
    for (const auto& packet : snapshot->video) {
        payload.video_bytes += packet.data.size();
    }
    payload.video_packets = snapshot->video.size();
    if (!snapshot->video.empty()) {
        payload.video_seconds =
            static_cast<double>(snapshot->video.back().pts - snapshot->video.front().pts) /
            kHnsPerSecond;
    }
    for (const auto& track : snapshot->tracks) {
        for (const auto& packet : track.packets) {
            payload.audio_bytes += packet.data.size();
        }
        payload.audio_packets += track.packets.size();
    }
    return payload;
}

int run(int argc, char** argv) {
    const double stream_seconds = argc > 1 ? std::atof(argv[1]) : 310.0;
    const double speed = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int sources = argc > 3 ? std::atoi(argv[3]) : 2;
    if (stream_seconds <= 0 || speed <= 0 || sources < 0 || sources > 3) {
        std::fprintf(stderr,
                     "usage: recorder_memory_harness [stream_seconds] [speed] [sources 0-3]\n");
        return 2;
    }
    // The encoders' own statistics would bury the figures.
    av_log_set_level(AV_LOG_ERROR);
    test::TempDir dir;
    open_log_in(dir.path());

    Config config;
    config.clip_seconds = kMaxClipSeconds;
    config.fps = kFps;
    config.bitrate_kbps = kVideoKbps;
    config.audio_sources.clear();
    const char* ids[] = {"default:output", "default:input", "default:output"};
    const char* names[] = {"Desktop Audio", "Microphone", "Second Desktop"};
    for (int i = 0; i < sources; ++i) {
        config.audio_sources.push_back(AudioSource{ids[i], names[i], 1.0f});
    }

    const std::uint64_t baseline_rss_kb = bench::proc_status_kb("VmRSS");
    FastClock clock(speed);
    RecorderServices services;
    services.desktop = [&] { return std::make_unique<ScriptedDesktop>(clock); };
    std::size_t delta_bytes = 0;
    std::size_t key_bytes = 0;
    services.video_encoders =
        [&](const FrameEncoderRequest& request) -> Result<std::unique_ptr<FrameEncoder>> {
        auto encoder = std::make_unique<ScriptedEncoder>(request.bitrate_kbps);
        delta_bytes = encoder->delta_bytes();
        key_bytes = encoder->key_bytes();
        return std::unique_ptr<FrameEncoder>(std::move(encoder));
    };
    services.audio = [&] { return std::make_unique<ToneCapture>(clock); };
    services.aac_encoders = platform_recorder_services().aac_encoders;
    services.clock = &clock;
    services.clock_origin = [] { return std::int64_t{0}; };

    std::printf(
        "recorder memory: %.0f s of stream at %.0fx speed, %d audio source(s), %u s buffer\n",
        stream_seconds, speed, sources, config.clip_seconds);
    const auto wall_start = std::chrono::steady_clock::now();
    auto recorder = Recorder::start(config, services);
    const auto end = static_cast<std::int64_t>(stream_seconds * kHnsPerSecond);
    std::int64_t next_progress = 60 * kHnsPerSecond;
    while (clock.now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (clock.now() >= next_progress) {
            std::printf("  stream %4.0f s  RSS %7.1f MiB\n",
                        static_cast<double>(clock.now()) / kHnsPerSecond,
                        static_cast<double>(bench::proc_status_kb("VmRSS")) / 1024.0);
            std::fflush(stdout);
            next_progress += 60 * kHnsPerSecond;
        }
    }
    const std::uint64_t rss_kb = bench::proc_status_kb("VmRSS");
    const std::uint64_t hwm_kb = bench::proc_status_kb("VmHWM");
    // Where the heap's bytes are: in use, or free but kept by the allocator.
    const struct mallinfo2 heap = mallinfo2();
    const double stream_at_read = static_cast<double>(clock.now()) / kHnsPerSecond;
    const Payload payload = payload_of(*recorder->buffer());
    const std::string status = recorder->status_text();
    recorder->stop();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    close_log();

    const std::uint64_t rss = rss_kb * 1024;
    const std::uint64_t hwm = hwm_kb * 1024;
    const double audio_seconds_per_track =
        payload.audio_packets == 0
            ? 0
            : static_cast<double>(payload.audio_packets) * 1024.0 / 48'000.0 /
                  static_cast<double>(recorder->buffer()->track_count());
    std::printf("status: %s; stream %.1f s in %.1f s wall\n", status.c_str(), stream_at_read, wall);
    std::printf(
        "video packets: %zu bytes per frame, %zu per keyframe on average (%u kbit/s at %u fps)\n",
        delta_bytes, key_bytes, kVideoKbps, kFps);
    std::printf(
        "buffer: video %zu packets over %.1f s = %.1f MiB; audio %zu packets in %zu "
        "track(s) (~%.1f s each) = %.2f MiB\n",
        payload.video_packets, payload.video_seconds, bench::mib(payload.video_bytes),
        payload.audio_packets, recorder->buffer()->track_count(), audio_seconds_per_track,
        bench::mib(payload.audio_bytes));
    std::printf("RSS before start   %8.1f MiB\n", bench::mib(baseline_rss_kb * 1024));
    std::printf("RSS (VmRSS)        %8.1f MiB\n", bench::mib(rss));
    std::printf("peak RSS (VmHWM)   %8.1f MiB\n", bench::mib(hwm));
    std::printf("buffer payload     %8.1f MiB\n", bench::mib(payload.total()));
    std::printf("RSS - payload      %8.1f MiB   (goal <= 150 MiB)\n",
                bench::mib(rss) - bench::mib(payload.total()));
    std::printf(
        "heap: %.1f MiB in use (%.1f MiB of it mmapped), %.1f MiB free in %.1f MiB of "
        "arenas\n",
        bench::mib(heap.uordblks + heap.hblkhd), bench::mib(heap.hblkhd), bench::mib(heap.fordblks),
        bench::mib(heap.arena));
    std::printf("VmHWM - payload    %8.1f MiB\n", bench::mib(hwm) - bench::mib(payload.total()));
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    return glintora::run(argc, argv);
}
