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
#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/audio_source.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/recorder.h"
#include "capture/transform.h"
#include "harness_support.h"
#include "scripted_recorder.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavutil/log.h>
}

namespace glintora {
namespace {

using bench::FastClock;
using bench::kFps;
using bench::kVideoKbps;
using bench::ScriptedDesktop;
using bench::ScriptedEncoder;
using bench::ToneCapture;

// Sums over one snapshot of the replay buffer. Only the encoded packet bytes count towards
// total(), so the memory spent on packet objects, containers and the allocator shows up in the RSS
// minus payload figure instead.
struct Payload {
    std::uint64_t video_bytes = 0;
    std::size_t video_packets = 0;
    std::uint64_t audio_bytes = 0;
    std::size_t audio_packets = 0;
    double video_seconds = 0;
    std::uint64_t total() const { return video_bytes + audio_bytes; }
};

// Adds up one snapshot taken with argument 0. When the snapshot fails, every field stays zero, and
// the caller would then report the whole resident size as overhead.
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
        // Measured from the first pts to the last, so the last frame's own duration is left out:
        // 18,000 packets at 60 fps span 17,999 intervals, about 299.98 s. An empty video list
        // never reaches front() or back().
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
    // atof and atoi return 0 for text that is no number, so a bad stream length or speed ends
    // here, while a bad source count runs as video only. The upper limit of 3 matches the entries
    // in ids and names below.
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

    // Taken before the clock and recorder exist. It is printed for comparison and not subtracted
    // from the later figures.
    const std::uint64_t baseline_rss_kb = bench::proc_status_kb("VmRSS");
    // The services hold references or a pointer to this clock, so it is declared before the
    // recorder and outlives it.
    FastClock clock(speed);
    RecorderServices services;
    services.desktop = [&] { return std::make_unique<ScriptedDesktop>(clock); };
    // Filled in by the encoder factory below and printed at the end. They stay 0 if no encoder is
    // ever requested, and a later encoder overwrites an earlier one's sizes.
    std::size_t delta_bytes = 0;
    std::size_t key_bytes = 0;
    services.video_encoders =
        [&](const FrameEncoderRequest& request) -> Result<std::unique_ptr<FrameEncoder>> {
        auto encoder = std::make_unique<ScriptedEncoder>(request.bitrate_kbps);
        delta_bytes = encoder->delta_bytes();
        key_bytes = encoder->key_bytes();
        // The move empties `encoder`, so its sizes have to be read first.
        return std::unique_ptr<FrameEncoder>(std::move(encoder));
    };
    services.audio = [&] { return std::make_unique<ToneCapture>(clock); };
    // Only the AAC encoders come from the platform, which keeps their real memory use in the
    // measurement.
    services.aac_encoders = platform_recorder_services().aac_encoders;
    services.clock = &clock;
    services.clock_origin = [] { return std::int64_t{0}; };

    std::printf(
        "recorder memory: %.0f s of stream at %.0fx speed, %d audio source(s), %u s buffer\n",
        stream_seconds, speed, sources, config.clip_seconds);
    const auto wall_start = std::chrono::steady_clock::now();
    auto recorder = Recorder::start(config, services);
    // The default 310 s runs 10 s past the 300 s buffer and takes about 31 s of wall time at speed
    // 10. A stream shorter than the buffer measures one that is only partly filled.
    const auto end = static_cast<std::int64_t>(stream_seconds * kHnsPerSecond);
    std::int64_t next_progress = 60 * kHnsPerSecond;
    while (clock.now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (clock.now() >= next_progress) {
            std::printf("  stream %4.0f s  RSS %7.1f MiB\n",
                        static_cast<double>(clock.now()) / kHnsPerSecond,
                        static_cast<double>(bench::proc_status_kb("VmRSS")) / 1024.0);
            std::fflush(stdout);
            // Stepping from the previous mark rather than from now keeps the marks on whole
            // minutes despite the 50 ms polling, which is half a second of stream at speed 10.
            next_progress += 60 * kHnsPerSecond;
        }
    }
    // Read while the recorder still runs and before payload_of, so neither stopping nor the
    // snapshot's own allocations affect the figures.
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
    // Each packet holds 1024 samples at 48 kHz: 28,126 packets in two tracks give about 300 s
    // each. Testing for zero packets first also avoids dividing by zero tracks in a run without
    // audio.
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
    // Subtracting as doubles lets a payload larger than the resident size print as negative
    // instead of wrapping around. The goal is only printed and does not change the exit status.
    std::printf("RSS - payload      %8.1f MiB   (goal <= 150 MiB)\n",
                bench::mib(rss) - bench::mib(payload.total()));
    // glibc counts mmapped blocks apart from the arenas, so both are added to get the bytes in
    // use.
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
