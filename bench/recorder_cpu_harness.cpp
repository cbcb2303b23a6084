// CPU time of our 1080p60 recording against FFmpeg's x11grab + libx264 on
// the same Xvfb display, with the same changing picture (a painter process)
// and the same encoder settings (veryfast, zerolatency, high profile,
// 20 Mbit/s, a keyframe every 2 s, NV12 input). Runs alternate between the
// two; each process's user+sys time comes from wait4. Ours records video
// only through the Recorder, stops, and then saves a clip; it reports its
// own CPU time at the stop so the save's cost is shown apart.
//
//   recorder_cpu_harness [seconds=60] [runs=3] [width=1920] [height=1080]
//   (internal) recorder_cpu_harness --paint DISPLAY
//   (internal) recorder_cpu_harness --record SECONDS REPORT_FILE CLIPS_DIR
#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "capture/recorder.h"
#include "harness_support.h"
#include "saving/waiting_save_poster.h"
#include "screen_painter.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

extern "C" {
#include <libavutil/log.h>
}

namespace glintora {
namespace {

// One executable plays three parts, picked in run() by its arguments. As the parent, compare()
// sets up a display and a painter, then starts itself again with --record, and FFmpeg beside it in
// turn, each as a child of its own. The recorder child hands its figures back as "key value" lines
// in a text file, which report_value() picks apart; FFmpeg's frame count comes from its progress
// file instead. A figure that never arrived is read as zero, and the ratios are guarded against
// dividing by it. The medians over the runs are the last thing printed.
constexpr std::uint32_t kBitrateKbps = 20'000;
// Used for both the recorder's config and FFmpeg's command line, so the two sides cannot drift
// apart. The keyframe distance is derived from it: 2 * 60 = 120 frames, which is 2 s.
constexpr std::uint32_t kFps = 60;

// At namespace scope because a signal handler takes no argument of ours through which it could
// reach the flag.
std::atomic<bool> painter_stop{false};

// Does nothing but set the flag, as little else is allowed inside a signal handler. The painter's
// loop gets the same atomic and ends in its own time, so paint() returns normally.
extern "C" void on_terminate(int) {
    painter_stop = true;
}

int paint(const std::string& display) {
    // Installed before the painter is built, so that a SIGTERM during its set-up is remembered in
    // the flag instead of ending the process on the spot.
    std::signal(SIGTERM, on_terminate);
    bench::ScreenPainter painter(display);
    painter.run(painter_stop);
    return 0;
}

// The measured child: video-only recording for `seconds`, then a save.
// Writes "key value" lines to `report_path`.
int record(int seconds, const std::string& report_path, const std::string& clips_dir) {
    // The encoders' own statistics would bury the figures.
    av_log_set_level(AV_LOG_ERROR);
    open_log_in(clips_dir);
    Config config;
    // The longest buffer: a long run shows the real pipeline's memory with
    // a full buffer; shorter runs keep everything they recorded either way.
    config.clip_seconds = kMaxClipSeconds;
    config.fps = kFps;
    config.bitrate_kbps = kBitrateKbps;
    // FFmpeg's command grabs no sound either; audio work here would count against one side only.
    config.audio_sources.clear();
    config.output_dir = clips_dir;

    auto recorder = Recorder::start(config, platform_recorder_services());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Everything from here to the stop is read while the recorder still runs. The resident size
    // and the heap figures come before the snapshot, so that whatever the snapshot allocates does
    // not show up in them.
    const std::string status = recorder->status_text();
    const std::uint64_t rss_kb = bench::proc_status_kb("VmRSS");
    // Where the heap's bytes are: in use, or free but kept by the allocator.
    const struct mallinfo2 heap = mallinfo2();
    std::uint64_t payload = 0;
    std::size_t packets = 0;
    // Without a snapshot both counts stay 0; the parent then prints 0 frames and leaves the run
    // out of the per-frame ratios.
    if (auto snapshot = recorder->buffer()->snapshot(0)) {
        for (const auto& packet : snapshot->video) {
            payload += packet.data.size();
        }
        packets = snapshot->video.size();
    }
    // The order matters: stop, read the CPU time, and only then save. Reading it later would mix
    // the save's cost into the figure that is set against FFmpeg.
    recorder->stop();
    const bench::CpuUse at_stop = bench::own_cpu_use();
    const auto save_start = std::chrono::steady_clock::now();
    // Shared, because save() is given the poster while this function keeps it to wait for the
    // result. Both save figures are taken after that wait, so they cover the save to its end.
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config, poster);
    auto result = poster->wait();
    const double save_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - save_start).count();
    const bench::CpuUse at_end = bench::own_cpu_use();
    // Comes after the last CPU reading, so the teardown is not booked as save cost, and before the
    // log is closed, so the recorder is gone by then.
    recorder.reset();
    close_log();

    std::ofstream report(report_path);
    report << "status " << status << "\n";
    report << "cpu_at_stop " << at_stop.total() << "\n";
    // The CPU time only grows, so the difference is what was spent after the stop: 12.0 s at the
    // stop and 12.4 s at the end give 0.4 s.
    report << "cpu_save " << (at_end.total() - at_stop.total()) << "\n";
    report << "save_wall " << save_wall << "\n";
    report << "rss_kb " << rss_kb << "\n";
    report << "payload " << payload << "\n";
    report << "packets " << packets << "\n";
    // glibc counts blocks it got straight from mmap apart from those in its arenas, so the two are
    // added: 30 MiB in arenas and 200 MiB mmapped are 230 MiB in use.
    report << "heap_in_use " << heap.uordblks + heap.hblkhd << "\n";
    report << "heap_free " << heap.fordblks << "\n";
    report << "heap_arena " << heap.arena << "\n";
    report << "heap_mmapped " << heap.hblkhd << "\n";
    report << "saved " << (*result ? "ok" : result->message()) << "\n";
    return *result ? 0 : 1;
}

// Asks the kernel for the running executable, so the children are this same program whatever the
// working directory or the name it was started by.
std::string self_path() {
    char path[PATH_MAX] = {};
    // readlink adds no terminating zero, which is why the string is built from the returned
    // length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot read /proc/self/exe");
    }
    return std::string(path, static_cast<std::size_t>(n));
}

std::string report_value(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The key must open the line and be followed by a space, so a key that is merely the start
        // of a longer one does not match. For "cpu_at_stop 12.5" the key has 11 characters and the
        // value starts at index 12. A value ends at its line break, so the writer must keep it on
        // one line.
        if (line.rfind(key + " ", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

double number(const std::string& text) {
    // std::stod throws on empty text. Treating it as 0 lets a child that left no report show up as
    // a row of zeros instead of ending the whole comparison.
    return text.empty() ? 0.0 : std::stod(text);
}

std::string read_text(const std::filesystem::path& path) {
    // A file that cannot be opened yields empty text, which the callers treat as "nothing
    // reported".
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The last "frame=N" FFmpeg's -progress output reported.
double ffmpeg_frames(const std::filesystem::path& progress) {
    std::istringstream lines(read_text(progress));
    double frames = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("frame=", 0) == 0) {
            // FFmpeg keeps adding blocks to the file while it runs, so later values replace
            // earlier ones: frame=900 and then frame=1800 leave 1800.
            frames = number(line.substr(6));
        }
    }
    return frames;
}

int compare(int seconds, int runs, int width, int height) {
    // These locals live for all the runs and go in reverse order: the painter before the display
    // it draws on, the directory with the logs last.
    test::TempDir dir;
    test::Xvfb xvfb(width, height);
    const std::string self = self_path();
    test::ChildProcess painter({self, "--paint", xvfb.display()}, {"PATH=/usr/bin:/bin"}, -1,
                               (dir.path() / "painter.log").string());
    // Gives the painter time to connect and start drawing, so the first recording does not begin
    // on a blank screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The output goes to the null muxer, so FFmpeg pays for grabbing, converting and encoding but
    // not for writing a file. That is the counterpart of our CPU time up to the stop, before the
    // save.
    const std::vector<std::string> ffmpeg = {"ffmpeg",
                                             "-hide_banner",
                                             "-nostdin",
                                             "-loglevel",
                                             "error",
                                             "-f",
                                             "x11grab",
                                             "-framerate",
                                             std::to_string(kFps),
                                             "-video_size",
                                             size,
                                             "-draw_mouse",
                                             "0",
                                             "-i",
                                             xvfb.display(),
                                             "-t",
                                             std::to_string(seconds),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-tune",
                                             "zerolatency",
                                             "-profile:v",
                                             "high",
                                             "-x264-params",
                                             "scenecut=0:repeat-headers=1",
                                             "-b:v",
                                             std::to_string(kBitrateKbps) + "k",
                                             "-g",
                                             std::to_string(2 * kFps),
                                             "-keyint_min",
                                             std::to_string(2 * kFps),
                                             "-bf",
                                             "0",
                                             "-pix_fmt",
                                             "nv12",
                                             "-progress",
                                             (dir.path() / "ffmpeg-progress.txt").string(),
                                             "-f",
                                             "null",
                                             "-"};
    const std::vector<std::string> env = {"DISPLAY=" + xvfb.display()};

    std::printf("CPU time, %s@%u H.264 %u kbit/s, %d s per recording, %d alternating runs\n",
                size.c_str(), kFps, kBitrateKbps, seconds, runs);
    std::printf("%-4s %-7s %8s %8s %8s %8s %9s\n", "run", "who", "user s", "sys s", "cpu s",
                "wall s", "maxRSS MiB");
    std::vector<double> ratios;
    std::vector<double> ratios_with_save;
    std::vector<double> save_costs;
    std::vector<double> per_frame_ratios;
    for (int run = 1; run <= runs; ++run) {
        bench::ChildRun ours;
        bench::ChildRun theirs;
        std::string report;
        // Named by run, so a child that fails to write its report cannot be mistaken for the run
        // before it.
        const auto report_path = dir.path() / ("ours-" + std::to_string(run) + ".txt");
        const auto clips = dir.path() / ("clips-" + std::to_string(run));
        std::filesystem::create_directories(clips);
        auto run_ours = [&] {
            ours = bench::run_child(
                {self, "--record", std::to_string(seconds), report_path.string(), clips.string()},
                env, (dir.path() / "ours.log").string());
            report = read_text(report_path);
        };
        auto run_theirs = [&] {
            // The progress file's name is the same in all runs. Removing it first makes a failed
            // FFmpeg run count 0 frames instead of the former run's.
            std::filesystem::remove(dir.path() / "ffmpeg-progress.txt");
            theirs = bench::run_child(ffmpeg, env, (dir.path() / "ffmpeg.log").string());
        };
        // Alternate which goes first so drift in the machine's load evens out.
        if (run % 2 == 1) {
            run_ours();
            run_theirs();
        } else {
            run_theirs();
            run_ours();
        }
        const double at_stop = number(report_value(report, "cpu_at_stop"));
        const double save_cpu = number(report_value(report, "cpu_save"));
        const double payload_mib = number(report_value(report, "payload")) / (1024.0 * 1024.0);
        const double rss_mib = number(report_value(report, "rss_kb")) / 1024.0;
        std::printf("%-4d %-7s %8.2f %8.2f %8.2f %8.2f %9.1f   exit %d, %s, saved: %s\n", run,
                    "ours", ours.cpu.user, ours.cpu.sys, ours.cpu.total(), ours.wall,
                    static_cast<double>(ours.max_rss_kb) / 1024.0, ours.exit_status,
                    report_value(report, "status").c_str(), report_value(report, "saved").c_str());
        std::printf("%-4d %-7s %8.2f %8.2f %8.2f %8.2f %9.1f   exit %d\n", run, "ffmpeg",
                    theirs.cpu.user, theirs.cpu.sys, theirs.cpu.total(), theirs.wall,
                    static_cast<double>(theirs.max_rss_kb) / 1024.0, theirs.exit_status);
        const double our_frames = number(report_value(report, "packets"));
        const double their_frames = ffmpeg_frames(dir.path() / "ffmpeg-progress.txt");
        // For a 60 s run 60 * 60 = 3600 frames are due. 12 s of CPU over 3600 frames is 1000 * 12
        // / 3600 = 3.33 ms per frame.
        std::printf(
            "     frames encoded: ours %.0f, ffmpeg %.0f (of %d due); CPU ms per frame: "
            "ours %.2f, ffmpeg %.2f\n",
            our_frames, their_frames, seconds * static_cast<int>(kFps),
            our_frames > 0 ? 1000.0 * at_stop / our_frames : 0.0,
            their_frames > 0 ? 1000.0 * theirs.cpu.total() / their_frames : 0.0);
        // Our count is what the buffer holds, which stops growing once it is full.
        if (seconds > static_cast<int>(kMaxClipSeconds)) {
            std::printf(
                "     (runs longer than %u s: our frame count is the buffer's, not every "
                "frame encoded)\n",
                kMaxClipSeconds);
        } else if (our_frames > 0 && their_frames > 0) {
            // Evens out dropped frames, which make a recorder look cheap. With 12 s for 3600
            // frames against 9 s for 1800, the plain ratio is 1.33, but per frame it is 3.33 ms
            // against 5 ms, or 0.67.
            per_frame_ratios.push_back((at_stop / our_frames) /
                                       (theirs.cpu.total() / their_frames));
        }
        // The first ratio uses the child's own reading at the stop, the second the whole process
        // as the parent measured it. With 12.0 s at the stop, 12.6 s in all and 12.0 s for FFmpeg
        // they are 1.00 and 1.05.
        const double ratio = theirs.cpu.total() > 0 ? at_stop / theirs.cpu.total() : 0;
        const double ratio_all = theirs.cpu.total() > 0 ? ours.cpu.total() / theirs.cpu.total() : 0;
        std::printf(
            "     ours up to stop %.2f s, save %.2f s CPU (%.2f s wall); RSS at stop %.1f "
            "MiB holding %.1f MiB of packets\n",
            at_stop, save_cpu, number(report_value(report, "save_wall")), rss_mib, payload_mib);
        std::printf(
            "     our heap at stop: %.1f MiB in use (%.1f MiB of it mmapped), %.1f MiB free "
            "in %.1f MiB of arenas\n",
            number(report_value(report, "heap_in_use")) / (1024.0 * 1024.0),
            number(report_value(report, "heap_mmapped")) / (1024.0 * 1024.0),
            number(report_value(report, "heap_free")) / (1024.0 * 1024.0),
            number(report_value(report, "heap_arena")) / (1024.0 * 1024.0));
        std::printf("     ratio ours/ffmpeg: %.3f without the save, %.3f with it\n", ratio,
                    ratio_all);
        // Output to a file or pipe is buffered; flushing shows a finished run at once in a long
        // comparison.
        std::fflush(stdout);
        ratios.push_back(ratio);
        ratios_with_save.push_back(ratio_all);
        save_costs.push_back(save_cpu);
    }
    std::printf(
        "median ratio ours/ffmpeg: %.3f without the save, %.3f with it (goal <= 1.1); "
        "median save CPU %.2f s\n",
        bench::median(ratios), bench::median(ratios_with_save), bench::median(save_costs));
    // Built only from runs that fit in the buffer and had frames on both sides, so it can rest on
    // fewer values than the medians above.
    std::printf("median CPU-per-frame ratio ours/ffmpeg: %.3f\n", bench::median(per_frame_ratios));
    // The goal is printed for the reader and not enforced: a ratio above it still ends with 0.
    return 0;
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // An internal mode with the wrong number of arguments falls through to the numbers below,
    // where atoi turns "--paint" into 0 and the usage text follows.
    if (!args.empty() && args[0] == "--paint" && args.size() == 2) {
        return paint(args[1]);
    }
    if (!args.empty() && args[0] == "--record" && args.size() == 4) {
        return record(std::atoi(args[1].c_str()), args[2], args[3]);
    }
    const int seconds = args.size() > 0 ? std::atoi(args[0].c_str()) : 60;
    const int runs = args.size() > 1 ? std::atoi(args[1].c_str()) : 3;
    const int width = args.size() > 2 ? std::atoi(args[2].c_str()) : 1920;
    const int height = args.size() > 3 ? std::atoi(args[3].c_str()) : 1080;
    if (seconds < 1 || runs < 1 || width < 16 || height < 16) {
        std::fprintf(stderr, "usage: recorder_cpu_harness [seconds] [runs] [width] [height]\n");
        return 2;
    }
    return compare(seconds, runs, width, height);
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    return glintora::run(argc, argv);
}
