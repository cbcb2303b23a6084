// CPU time of recording one application's sound and everything but it
// against recording the whole output, in one run: a private PulseAudio
// daemon with three paplay programs playing into its default sink; each
// measured child runs the audio path alone (one capture thread, the mixer
// and the AAC encoder) for the same time, taking the three sources in turn
// ("everything but the game" records the two other programs' streams).
// Each child's user+sys time comes from wait4.
//
//   app_source_cpu_harness [seconds=20] [runs=3]
//   (internal) app_source_cpu_harness --record SOURCE_ID SECONDS
#include <unistd.h>

#include <limits.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio/audio_source_thread.h"
#include "capture/audio/mixer.h"
#include "harness_support.h"
#include "support/child_process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"

namespace glintora {
namespace {

// Counts what the encoders deliver, so the run can say it recorded.
class CountingSink final : public AudioTrackSink {
  public:
    // Adds up the packets of every track into one number, since the track index is left unnamed.
    // The counter is atomic, so another thread may read it while packets still arrive.
    void push_audio(std::size_t, const std::vector<EncodedOutput>& outputs) override {
        packets += outputs.size();
    }
    // Reports the single total as a list of one entry, however many tracks were pushed.
    std::vector<std::size_t> audio_packet_counts() override { return {packets.load()}; }
    std::atomic<std::size_t> packets{0};
};

// Runs in the measured child. The result becomes the process's exit status: 0 only if packets came
// out and the peak passed 0.1, so a silent or empty recording is not taken as a measurement.
int record(const std::string& id, int seconds) {
    std::atomic<bool> stop{false};
    Clock& clock = process_clock();
    // Read once and given to both the timeline and the mixer, so that the two count frames from
    // the same position.
    const std::int64_t start = mix_frames_from_hns(clock.now());
    auto timeline = std::make_shared<SourceTimeline>(start);
    auto level = std::make_shared<LevelCell>();
    auto status = std::make_shared<SourceStatusCell>();
    AudioCaptureInputs inputs{id, "Source", timeline, level, status};
    AudioCaptureServices services;
    services.capture = [] { return create_audio_capture(); };
    auto sink = std::make_shared<CountingSink>();
    MixerInputs mixer;
    mixer.sources = {MixerSource{timeline, std::make_shared<VolumeCell>(1.0f)}};
    mixer.sink = sink;
    mixer.start_position = start;
    // Both threads hold references to locals of this function, so each must be joined before it
    // returns.
    std::thread capture([&] { run_audio_capture(inputs, services, stop); });
    std::thread mix([&] { run_audio_mixer(mixer, clock, stop); });
    float peak = 0;
    // Ten polls a second: 20 seconds make 200 sleeps of 100 ms. The peak keeps the largest reading
    // of them all.
    for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, level->exchange_zero());
    }
    // The one flag ends both threads. The joins come before the packet count is read, so the count
    // is final.
    stop = true;
    capture.join();
    mix.join();
    std::printf("packets %zu peak %.3f state %s\n", sink->packets.load(), peak,
                std::string(source_state_name(status->get().state)).c_str());
    return sink->packets.load() > 0 && peak > 0.1f ? 0 : 1;
}

std::string self_path() {
    char path[PATH_MAX] = {};
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The folder and the daemon are declared before the players, so they are destroyed after them and
// the players never lose their files or server.
int compare(int seconds, int runs) {
    test::TempDir dir;
    test::PulseDaemon daemon;
    test::write_tone_wav(dir.path() / "a.wav", 1000.0);
    test::write_tone_wav(dir.path() / "b.wav", 1500.0);
    test::write_tone_wav(dir.path() / "c.wav", 2300.0);
    const auto play = [&](const std::string& binary, const std::string& file) {
        // The argument after the script becomes $0, which passes the path without quoting it into
        // the script. The loop repeats the file until paplay fails. All three players run the same
        // paplay program, so PULSE_PROP gives each a binary name of its own, which the "app:"
        // source ids then refer to.
        return test::ChildProcess(
            {"sh", "-c", "while paplay \"$0\"; do :; done", (dir.path() / file).string()},
            {"PATH=/usr/bin:/bin", "PULSE_SERVER=" + daemon.server(), "HOME=" + dir.path().string(),
             "PULSE_PROP=application.process.binary=" + binary});
    };
    auto game = play("game-a", "a.wav");
    auto chat = play("chat-b", "b.wav");
    auto music = play("music-c", "c.wav");
    // Gives the three players time to start, so the first recording does not begin in silence.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const std::vector<std::string> env = {"PULSE_SERVER=" + daemon.server()};
    const std::string self = self_path();
    std::printf(
        "CPU time of the audio path (capture, mix, AAC), %d s per recording, %d "
        "alternating runs\n",
        seconds, runs);
    std::printf("%-4s %-18s %8s %8s %8s\n", "run", "source", "user s", "sys s", "cpu s");
    std::vector<double> app_cpu;
    std::vector<double> except_cpu;
    std::vector<double> output_cpu;
    for (int run = 1; run <= runs; ++run) {
        // Each run measures all three sources one after the other, so a slow change in the
        // machine's load touches all of them and not just one.
        for (const std::string id : {"app:game-a", "app-except:game-a", "default:output"}) {
            const bench::ChildRun child =
                bench::run_child({self, "--record", id, std::to_string(seconds)}, env,
                                 (dir.path() / "child.log").string());
            // One failed child ends the whole comparison, as a median over unequal runs would
            // mislead. Its log is printed, which holds the packet count, peak and state that
            // record wrote.
            if (child.exit_status != 0) {
                std::printf("%s failed (%d); see its output:\n", id.c_str(), child.exit_status);
                std::fflush(stdout);
                std::ifstream log(dir.path() / "child.log");
                std::cout << log.rdbuf() << std::flush;
                return 1;
            }
            std::printf("%-4d %-18s %8.3f %8.3f %8.3f\n", run, id.c_str(), child.cpu.user,
                        child.cpu.sys, child.cpu.total());
            (id == "default:output" ? output_cpu
             : id == "app:game-a"   ? app_cpu
                                    : except_cpu)
                .push_back(child.cpu.total());
        }
    }
    // Medians keep one disturbed run from moving the result. The share of a core is CPU time over
    // recording time: 0.4 s in a 20 s recording prints as 2.00%.
    const double app = bench::median(app_cpu);
    const double except = bench::median(except_cpu);
    const double output = bench::median(output_cpu);
    std::printf(
        "median: one application %.3f s (%.2f%% of a core), everything but it %.3f s (%.2f%%), "
        "whole output %.3f s (%.2f%%); against the whole output: %.2f and %.2f\n",
        app, 100 * app / seconds, except, 100 * except / seconds, output, 100 * output / seconds,
        output > 0 ? app / output : 0, output > 0 ? except / output : 0);
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    // Has to be tested before the numbers are parsed: std::stoi would throw on "--record".
    if (argc == 4 && std::string(argv[1]) == "--record") {
        return glintora::record(argv[2], std::stoi(argv[3]));
    }
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
    return glintora::compare(seconds, runs);
}
