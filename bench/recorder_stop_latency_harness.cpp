// How long Recorder::stop() takes: on a private Xvfb display (kept busy by a
// painter) and a private PulseAudio daemon (a tone playing into its null
// sink), the default settings (video plus the two default audio sources)
// are recorded for a while, then stop() is timed from the call (which sets
// the stop flag) until every thread has been joined.
//
//   recorder_stop_latency_harness [runs=12] [record_ms=2000] [width=1920] [height=1080]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "capture/recorder.h"
#include "harness_support.h"
#include "screen_painter.h"
#include "support/pulse_daemon.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_player.h"
#include "support/xvfb.h"

extern "C" {
#include <libavutil/log.h>
}

namespace glintora {
namespace {

int run(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 12;
    const int record_ms = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int width = argc > 3 ? std::atoi(argv[3]) : 1920;
    const int height = argc > 4 ? std::atoi(argv[4]) : 1080;
    if (runs < 1 || record_ms < 0 || width < 16 || height < 16) {
        std::fprintf(stderr,
                     "usage: recorder_stop_latency_harness [runs] [record_ms] [width] [height]\n");
        return 2;
    }
    // The encoders' own statistics would bury the figures.
    av_log_set_level(AV_LOG_ERROR);
    test::TempDir dir;
    test::Xvfb xvfb(width, height);
    test::PulseDaemon daemon;
    test::ScopedEnv display("DISPLAY", xvfb.display());
    test::ScopedEnv pulse("PULSE_SERVER", daemon.server());
    open_log_in(dir.path());
    bench::PainterThread painter(xvfb.display());
    test::TonePlayer tone(daemon.server(), [](std::int64_t) { return 0.5; });

    Config config;  // the defaults: 60 fps H.264, two audio sources
    config.output_dir = (dir.path() / "clips").string();
    std::printf("stop latency: %d runs, %d ms of recording each, %dx%d, %zu audio source(s)\n",
                runs, record_ms, width, height, config.audio_sources.size());
    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        auto recorder = Recorder::start(config, platform_recorder_services());
        std::this_thread::sleep_for(std::chrono::milliseconds(record_ms));
        const std::string status = recorder->status_text();
        const auto start = std::chrono::steady_clock::now();
        recorder->stop();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        latencies.push_back(ms);
        std::printf("  run %2d: stop() %7.2f ms   (%s)\n", i + 1, ms, status.c_str());
        std::fflush(stdout);
    }
    close_log();
    // The audio sources must really have been captured for the figure to count.
    std::ifstream log(log_path_in(dir.path()));
    int capturing = 0;
    int errors = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("': capturing '") != std::string::npos) {
            ++capturing;
        }
        if (line.find(" error: ") != std::string::npos) {
            ++errors;
            std::printf("  log: %s\n", line.c_str());
        }
    }
    std::printf("audio sources opened: %d (expected %zu), error lines in the log: %d\n", capturing,
                static_cast<std::size_t>(runs) * config.audio_sources.size(), errors);
    std::printf("stop() latency: median %.2f ms, max %.2f ms over %d runs (goal: within 100 ms)\n",
                bench::median(latencies), bench::maximum(latencies), runs);
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    return glintora::run(argc, argv);
}
