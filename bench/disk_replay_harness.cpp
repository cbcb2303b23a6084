// The disk replay's figures.
//
//   disk_replay_harness memory [disk_seconds=3600] [memory_seconds=60] [speed=8]
//     Resident memory of the whole Recorder (scripted 1080p60 H.264-shaped
//     packets at 20 Mbit/s, two tone sources, real AAC encoders) on a clock
//     running `speed` times faster than real time: a disk replay of
//     disk_seconds against a memory replay of memory_seconds, each in a
//     process of its own, measured once the stream has filled its replay.
//   disk_replay_harness save [seconds=600] [speed=8] [sources=2]
//     The same scripted stream (with `sources` tone sources) into a disk
//     replay of `seconds`; then the save of the whole replay, timed, and
//     the resident peak it reached, against `cp` of the segment files plus
//     `sync`, in the same run.
//   disk_replay_harness start [seconds=600] [speed=8]
//     The same scripted stream into a disk replay of `seconds`, whose live
//     folder is then linked aside as a crash leaves it; then the time a new
//     disk replay takes to start in that folder, and until it offers the
//     replay from before.
//   disk_replay_harness cpu [seconds=60] [runs=3]
//     CPU time (wait4) of real 1080p60 recording (Xvfb, a painter process,
//     the program's libx264 settings, video only) with the replay in memory
//     and on disk, alternating.
//   disk_replay_harness long [seconds=600]
//     A real 1080p60 disk replay of `seconds` with two sources playing a tone
//     that beeps as the picture flashes: recorded seconds + 15 s, then saved;
//     the clip's length, FFmpeg's decode and the tracks' step are reported.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/recorder.h"
#include "harness_support.h"
#include "linux/av_offset.h"
#include "linux/media_commands.h"
#include "saving/disk_replay.h"
#include "saving/save.h"
#include "saving/waiting_save_poster.h"
#include "screen_painter.h"
#include "scripted_recorder.h"
#include "support/child_process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/tone_player.h"
#include "support/x11_test_window.h"
#include "support/xvfb.h"

extern "C" {
#include <libavutil/log.h>
}

namespace glintora {
namespace {

// Path of the running program, which the comparisons start again as their child processes.
// readlink does not terminate the string, so its length is used; a failure gives an empty string.
std::string self_path() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// A file that cannot be opened reads as an empty string, so a child that wrote no report shows up
// as zeros and empty text in the lookups below.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Finds the first line that starts with the key and a space, and reads the number after it:
// "rss_kb 51200" gives 51200 for "rss_kb". The space belongs to the match, so a key that is only
// the beginning of a longer one does not hit it. A missing key gives 0, the same as a written 0.
double report_number(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) == 0) {
            return std::atof(line.c_str() + key.size() + 1);
        }
    }
    return 0;
}

// Same lookup as report_number, but returns the rest of the line with its spaces. A text that
// spans several lines comes back only up to its first line break.
std::string report_text(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// Adds up the regular files at all depths. A folder that does not exist gives 0, because the error
// code makes the iterator start at its end instead of throwing.
std::uint64_t folder_bytes(const std::filesystem::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) {
            bytes += entry.file_size(error);
        }
    }
    return bytes;
}

// The scripted recorder on a fast clock.
struct ScriptedRun {
    // The lambdas keep `this` and services.clock points into the object, so a ScriptedRun must
    // stay where it was built and outlive the recorder started with it. The callers declare it
    // before the recorder, which is therefore destroyed first.
    explicit ScriptedRun(double speed) : clock(speed) {
        services.desktop = [this] { return std::make_unique<bench::ScriptedDesktop>(clock); };
        services.video_encoders =
            [](const FrameEncoderRequest& request) -> Result<std::unique_ptr<FrameEncoder>> {
            return std::unique_ptr<FrameEncoder>(
                std::make_unique<bench::ScriptedEncoder>(request.bitrate_kbps));
        };
        services.audio = [this] { return std::make_unique<bench::ToneCapture>(clock); };
        // Only this service comes from the platform: the picture, the video packets and the sound
        // are scripted, while the AAC encoding is real work.
        services.aac_encoders = platform_recorder_services().aac_encoders;
        services.clock = &clock;
        services.clock_origin = [] { return std::int64_t{0}; };
    }
    // Runs until the stream reaches `seconds`, printing progress.
    void stream_until(double seconds) const {
        // A reading of the clock and not a span from now on: a call with 615 returns once the
        // clock shows 615 s, however long the recorder has been running.
        const auto end = static_cast<std::int64_t>(seconds * kHnsPerSecond);
        std::int64_t next = 300 * kHnsPerSecond;
        while (clock.now() < end) {
            // This sleep is in real time. At a speed of 8 it lets 400 ms of stream go by, so the
            // stream may pass the end by about that much.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (clock.now() >= next) {
                std::printf("  stream %5.0f s  RSS %7.1f MiB\n",
                            static_cast<double>(clock.now()) / kHnsPerSecond,
                            bench::mib(bench::proc_status_kb("VmRSS") * 1024));
                std::fflush(stdout);
                next += 300 * kHnsPerSecond;
            }
        }
    }
    // Declared before the services that refer to it, so it is destroyed after them.
    mutable bench::FastClock clock;
    RecorderServices services;
};

// The settings shared by the scripted modes. The storage string, the length and the number of
// sources vary; frame rate and bitrate come from the bench constants, so the results can be
// compared.
Config scripted_config(const std::string& storage, std::uint32_t seconds,
                       const std::filesystem::path& dir, std::size_t sources = 2) {
    Config config;
    config.replay_storage = storage;
    config.clip_seconds = seconds;
    config.fps = bench::kFps;
    config.bitrate_kbps = bench::kVideoKbps;
    config.output_dir = path_to_utf8(dir / "clips");
    config.audio_sources = {{"default:output", "Desktop Audio", 1.0f},
                            {"default:input", "Microphone", 1.0f}};
    // One source keeps only the desktop entry, and none leaves the list empty. From the third on
    // the loop adds tones numbered from 3: four sources give the two devices, then "tone-3" and
    // "tone-4".
    config.audio_sources.resize(std::min<std::size_t>(sources, 2));
    for (std::size_t i = 2; i < sources; ++i) {
        const std::string n = std::to_string(i + 1);
        config.audio_sources.push_back({"tone-" + n, "Tone " + n, 1.0f});
    }
    return config;
}

// Child: one replay filled, then its resident size.
int rss_child(const std::string& storage, std::uint32_t seconds, double speed,
              const std::string& report_path) {
    av_log_set_level(AV_LOG_ERROR);
    test::TempDir dir;
    open_log_in(dir.path());
    ScriptedRun run(speed);
    run.services.replay_folder = [&] { return dir.path() / "replay"; };
    const Config config = scripted_config(storage, seconds, dir.path());
    auto recorder = Recorder::start(config, run.services);
    // The extra 30 s take the stream past the replay's length, so the measurement falls when old
    // data is already being dropped. For 3600 s that is 3630 s of stream, or about 454 s of real
    // time at a speed of 8.
    run.stream_until(seconds + 30.0);
    // Memory, status, disk size and segment count are all taken before stop, while the recorder
    // still holds its full replay.
    const std::uint64_t rss_kb = bench::proc_status_kb("VmRSS");
    const std::string status = recorder->status_text();
    const std::uint64_t on_disk = folder_bytes(dir.path() / "replay");
    std::size_t segments = 0;
    // A recorder without a disk replay gives nothing here, and the count stays 0.
    if (const auto& disk = recorder->disk_replay()) {
        segments = disk->index().segments.size();
    }
    recorder->stop();
    std::ofstream report(report_path);
    // One "key value" line per figure, in the form report_number and report_text search for. The
    // keys must match those used in compare_memory.
    report << "rss_kb " << rss_kb << "\n";
    report << "status " << status << "\n";
    report << "disk_bytes " << on_disk << "\n";
    report << "segments " << segments << "\n";
    return 0;
}

// Runs each replay in a fresh child, since memory the first one left in the heap would otherwise
// count towards the second. The figures come back through a report file because the child's own
// output goes to the log.
int compare_memory(std::uint32_t disk_seconds, std::uint32_t memory_seconds, double speed) {
    test::TempDir dir;
    const std::string self = self_path();
    std::printf(
        "resident memory: %u s disk replay against %u s memory replay, 20 Mbit/s 60 fps, "
        "2 sources, clock at %.0fx\n",
        disk_seconds, memory_seconds, speed);
    double rss[2] = {};
    // Storage and length are paired by index, and the difference at the end relies on memory being
    // 0 and disk being 1.
    const char* storages[] = {"memory", "disk"};
    const std::uint32_t lengths[] = {memory_seconds, disk_seconds};
    for (int i = 0; i < 2; ++i) {
        const auto report_path = dir.path() / (std::string(storages[i]) + ".txt");
        const auto child = bench::run_child({self, "--rss", storages[i], std::to_string(lengths[i]),
                                             std::to_string(speed), report_path.string()},
                                            {}, (dir.path() / "child.log").string());
        const std::string report = read_text(report_path);
        // The report holds KiB, so 51200 becomes 50.0 MiB. The peak printed beside it covers the
        // child's whole life, start-up included, while this value is one reading at the end of the
        // stream.
        rss[i] = report_number(report, "rss_kb") / 1024.0;
        std::printf(
            "%-6s %5u s: RSS %7.1f MiB (peak %7.1f MiB), %.1f s wall, on disk %.1f MiB in "
            "%.0f segments; status: %s\n",
            storages[i], lengths[i], rss[i], static_cast<double>(child.max_rss_kb) / 1024.0,
            child.wall, report_number(report, "disk_bytes") / (1024.0 * 1024.0),
            report_number(report, "segments"), report_text(report, "status").c_str());
        std::fflush(stdout);
    }
    // The goal is only printed. The exit status stays 0 whether it is met or not.
    std::printf("disk - memory: %+.1f MiB (goal: within 50 MB)\n", rss[1] - rss[0]);
    return 0;
}

// Resets VmHWM to the present resident size, so the peak read later is the
// peak of what ran in between.
void reset_resident_peak() {
    // The stream is flushed and closed when the function returns, so the reset has taken place
    // before the caller reads its next figure.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

int compare_save(std::uint32_t seconds, double speed, std::size_t sources) {
    av_log_set_level(AV_LOG_ERROR);
    test::TempDir dir;
    open_log_in(dir.path());
    ScriptedRun run(speed);
    run.services.replay_folder = [&] { return dir.path() / "replay"; };
    const Config config = scripted_config("disk", seconds, dir.path(), sources);
    std::printf("save: %u s disk replay, 20 Mbit/s 60 fps, %zu sources, clock at %.0fx\n", seconds,
                sources, speed);
    auto recorder = Recorder::start(config, run.services);
    run.stream_until(seconds + 15.0);
    // Stops recording before anything is measured, so the live folder no longer grows and the save
    // and the copy work on the same data.
    recorder->stop();
    const std::filesystem::path live = recorder->disk_replay()->live_folder();
    const std::uint64_t replay_bytes = folder_bytes(live);
    std::printf("status: %s; replay on disk %.1f MiB\n", recorder->status_text().c_str(),
                bench::mib(replay_bytes));
    // Both start from what the page cache holds after recording.
    ::sync();

    // The order matters: first the peak is reset, then the resident size is read, then the save
    // runs. The later VmHWM is then the peak of the save and not of the recording before it.
    reset_resident_peak();
    const std::uint64_t rss_before = bench::proc_status_kb("VmRSS");
    // The recorder has stopped: the process's CPU time from here is the save's.
    const bench::CpuUse cpu_before = bench::own_cpu_use();
    const auto save_start = std::chrono::steady_clock::now();
    // The save reports through the poster, and wait blocks until the result is there or 30 minutes
    // have passed. An empty result means that no answer came in time; a filled one may still hold
    // an error, hence the two tests below.
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config, poster);
    auto result = poster->wait(std::chrono::minutes(30));
    // Takes the fixed pause before the save out of the time, so that only work is compared with
    // the copy. If the pause were 500 ms, 3.5 s on the clock would count as 3.0 s.
    const double save_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - save_start).count() -
        std::chrono::duration<double>(kSaveSettleDelay).count();
    const std::uint64_t hwm = bench::proc_status_kb("VmHWM");
    const bench::CpuUse cpu_after = bench::own_cpu_use();
    if (!result || !*result) {
        std::printf("save failed: %s\n", result ? result->message().c_str() : "no result");
        return 1;
    }
    const std::uint64_t clip_bytes = std::filesystem::file_size(**result);

    const std::string copy = path_to_utf8(dir.path() / "copy");
    const auto copy_start = std::chrono::steady_clock::now();
    // The sync is part of the timed command, because cp alone returns while much of the data is
    // still waiting in the page cache. The quoting keeps each path one word for the shell.
    const int copied = std::system(
        ("cp -r " + test::quoted(path_to_utf8(live)) + " " + test::quoted(copy) + " && sync")
            .c_str());
    const double copy_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copy_start).count();
    std::printf(
        "save of the whole replay: %.2f s (less the %lld ms settle pause) for a %.1f MiB "
        "clip; RSS %.1f MiB before, peak during the save %.1f MiB\n",
        save_wall, static_cast<long long>(kSaveSettleDelay.count()), bench::mib(clip_bytes),
        bench::mib(rss_before * 1024), bench::mib(hwm * 1024));
    std::printf("the save's CPU time: %.2f s user, %.2f s system\n",
                cpu_after.user - cpu_before.user, cpu_after.sys - cpu_before.sys);
    std::printf("cp + sync of the %.1f MiB of segments: %.2f s (exit %d)\n",
                bench::mib(replay_bytes), copy_wall, copied);
    // A ratio of 1.0 means the save took as long as a plain copy: 12 s against 10 s gives 1.20,
    // which is within the goal.
    std::printf("save / (cp + sync): %.2f (goal <= 1.3)\n", save_wall / copy_wall);
    // Released by hand because locals are destroyed only after the return, when close_log has
    // already run.
    recorder.reset();
    close_log();
    return 0;
}

// Times two things from the same starting point: how long DiskReplay::start blocks its caller, and
// how long it takes until the replay left in the folder can be used.
int time_start_after_crash(std::uint32_t seconds, double speed) {
    av_log_set_level(AV_LOG_ERROR);
    test::TempDir dir;
    open_log_in(dir.path());
    const std::filesystem::path crashed = dir.path() / "crashed";
    {
        // Lives in a block of its own, so the recorder and its services are gone before the timed
        // start and do not compete with it.
        ScriptedRun run(speed);
        run.services.replay_folder = [&] { return dir.path() / "replay"; };
        const Config config = scripted_config("disk", seconds, dir.path());
        std::printf("start after a crash: %u s disk replay, 20 Mbit/s 60 fps, clock at %.0fx\n",
                    seconds, speed);
        auto recorder = Recorder::start(config, run.services);
        run.stream_until(seconds + 15.0);
        // What a crash leaves: the live folder, its mark included, as it is
        // while recording (hard links: no copy of the data).
        const std::filesystem::path live = recorder->disk_replay()->live_folder();
        // The parent has to exist before cp runs, while live-1 must not: cp then makes live-1 the
        // copy itself instead of putting the folder inside it.
        std::filesystem::create_directories(crashed);
        const int linked = std::system(("cp -al " + test::quoted(path_to_utf8(live)) + " " +
                                        test::quoted(path_to_utf8(crashed / "live-1")))
                                           .c_str());
        if (linked != 0) {
            std::printf("cannot link the live folder aside\n");
            return 1;
        }
        // Comes only after the links are made. Whatever the recorder removes from its own folder
        // now, the linked names keep the data on disk.
        recorder.reset();
    }
    std::printf("crash folder: %.1f MiB\n", bench::mib(folder_bytes(crashed)));
    ::sync();
    // Describes the same replay that scripted_config recorded: the same length and video bitrate,
    // and the names of its two sources behind the mix. Changes there belong here too.
    DiskReplaySettings settings;
    settings.folder = crashed;
    settings.clip_seconds = seconds;
    settings.video_kbps = bench::kVideoKbps;
    settings.audio_kbps = 192;
    settings.track_names = {"Mix", "Desktop Audio", "Microphone"};
    const auto begin = std::chrono::steady_clock::now();
    auto started = DiskReplay::start(settings);
    const auto returned = std::chrono::steady_clock::now();
    if (!started) {
        std::printf("start failed: %s\n", started.message().c_str());
        return 1;
    }
    std::shared_ptr<PreviousReplay> previous;
    // Asks every millisecond until the earlier replay appears, so the measured time is about that
    // exact. After five minutes the loop gives up with `previous` still empty, which prints 0 s
    // and makes the exit status 1.
    while (!(previous = (*started)->previous()) &&
           std::chrono::steady_clock::now() - begin < std::chrono::minutes(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto offered = std::chrono::steady_clock::now();
    const auto ms = [](auto span) {
        return std::chrono::duration<double, std::milli>(span).count();
    };
    std::printf(
        "start returned after %.1f ms; the replay from before (%u s) offered after %.1f ms\n",
        ms(returned - begin), previous ? previous->seconds() : 0u, ms(offered - begin));
    // Drops the disk replay while the log is still open.
    started->reset();
    close_log();
    return previous ? 0 : 1;
}

// Set by the signal handler and polled by both painter loops. The handler does nothing else, since
// very little is allowed inside one; the loops then return normally and the destructors of the
// painter and the window run.
std::atomic<bool> painter_stop{false};
extern "C" void on_terminate(int) {
    painter_stop = true;
}

int paint(const std::string& display) {
    // Installed before the display is opened, so a SIGTERM that arrives early sets the flag
    // instead of killing the process.
    std::signal(SIGTERM, on_terminate);
    bench::ScreenPainter painter(display);
    painter.run(painter_stop);
    return 0;
}

// Child: real video-only recording with the replay in `storage`.
int record_child(const std::string& storage, int seconds, const std::string& report_path,
                 const std::string& dir) {
    av_log_set_level(AV_LOG_ERROR);
    open_log_in(dir);
    Config config;
    config.replay_storage = storage;
    // Both lengths are above the default run of 60 s, so in such a run neither replay fills up.
    config.clip_seconds = storage == "disk" ? 3600 : 300;
    config.fps = 60;
    config.bitrate_kbps = 20'000;
    // Without audio sources the measured time is that of the video path, and the child needs no
    // sound server.
    config.audio_sources.clear();
    config.output_dir = dir + "/clips";
    auto recorder = Recorder::start(config, platform_recorder_services());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::string status = recorder->status_text();
    recorder->stop();
    const bench::CpuUse cpu = bench::own_cpu_use();
    std::ofstream report(report_path);
    report << "cpu " << cpu.total() << "\n";
    report << "status " << status << "\n";
    return 0;
}

// The painter is a process of its own, so the cost of drawing the picture does not enter the CPU
// time of the recording child.
int compare_cpu(int seconds, int runs) {
    test::TempDir dir;
    test::Xvfb xvfb(1920, 1080);
    const std::string self = self_path();
    test::ChildProcess painter({self, "--paint", xvfb.display()}, {"PATH=/usr/bin:/bin"}, -1,
                               (dir.path() / "painter.log").string());
    // Lets the painter open its window before the first recording starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("CPU time of 1080p60 recording, %d s per run, %d alternating runs\n", seconds,
                runs);
    std::vector<double> ratios;
    for (int r = 1; r <= runs; ++r) {
        double cpu[2] = {};
        const char* storages[] = {"memory", "disk"};
        for (int k = 0; k < 2; ++k) {
            // Alternate which goes first so drift in the machine's load evens out.
            const int i = r % 2 == 1 ? k : 1 - k;
            const auto report_path = dir.path() / "report.txt";
            // The same report path serves every child. Without the removal, a child that fails
            // before writing would be shown with the status of the one before it.
            std::filesystem::remove(report_path);
            const auto child = bench::run_child(
                {self, "--record", storages[i], std::to_string(seconds), report_path.string(),
                 dir.path().string()},
                {"DISPLAY=" + xvfb.display(), "XDG_CACHE_HOME=" + (dir.path() / "cache").string()},
                (dir.path() / "record.log").string());
            const std::string report = read_text(report_path);
            // Stored by storage and not by order of running, so cpu[1] is the disk figure in even
            // runs too, where disk goes first.
            cpu[i] = child.cpu.total();
            std::printf("run %d %-6s: %.2f s CPU (%.2f user, %.2f sys) in %.1f s; status: %s\n", r,
                        storages[i], cpu[i], child.cpu.user, child.cpu.sys, child.wall,
                        report_text(report, "status").c_str());
            std::fflush(stdout);
        }
        // The ratio is formed inside each run, from two recordings made close together, so load
        // that changes between runs largely cancels out. 31.5 s against 30 s gives 1.05. Ratios of
        // 1.02, 1.10 and 1.04 have the median 1.04.
        ratios.push_back(cpu[1] / cpu[0]);
        std::printf("run %d disk / memory: %.3f\n", r, ratios.back());
    }
    std::printf("median disk / memory: %.3f (goal <= 1.05)\n", bench::median(ratios));
    return 0;
}

// Child: a grey that changes with every repaint, white while flashing.
int paint_flashes(const std::string& display) {
    std::signal(SIGTERM, on_terminate);
    test::X11TestWindow window(display);
    std::uint32_t step = 0;
    while (!painter_stop) {
        // Walks through 32 dark greys from 0x20 to 0x3F and starts again, so successive repaints
        // differ but stay far from the white of a flash. The factor below copies the value into
        // all three colour bytes: 0x25 becomes 0x252525.
        const std::uint32_t grey = 0x20 + (step++ % 32);
        // The tone in long_replay asks the same test::flashing, so flash and beep follow one
        // schedule and their distance in the clip can be measured.
        window.fill(test::flashing(test::monotonic_hns()) ? 0xFFFFFF : grey * 0x010101);
        window.sync();
        // Allows up to about 100 repaints a second, more than the 60 frames recorded in that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Unlike the CPU comparison, the recorder runs in this process while only the picture is painted
// by a child. The save is made while recording continues, so it shares the machine with the live
// encoders.
int long_replay(int seconds) {
    test::TempDir dir;
    test::Xvfb xvfb(1920, 1080);
    test::PulseDaemon daemon;
    const std::string self = self_path();
    test::ChildProcess painter({self, "--flashes", xvfb.display()}, {"PATH=/usr/bin:/bin"}, -1,
                               (dir.path() / "painter.log").string());
    // The recorder in this process finds the display, the sound server and the cache folder
    // through its environment, so these must be set before it starts.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("PULSE_SERVER", daemon.server().c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    // Full silence outside the flashes gives each beep a clear edge to compare with the picture.
    test::TonePlayer tone(daemon.server(),
                          [](std::int64_t t) { return test::flashing(t) ? 0.8 : 0.0; });
    av_log_set_level(AV_LOG_ERROR);
    open_log_in(dir.path());
    // Frame rate, bitrate and sources are left at the defaults of Config, while the line printed
    // below names them as fixed text. If the defaults change, that text has to follow.
    Config config;
    config.replay_storage = "disk";
    config.clip_seconds = static_cast<std::uint32_t>(seconds);
    config.output_dir = path_to_utf8(dir.path() / "clips");
    std::printf("long disk replay: %d s at 1080p60, 20 Mbit/s, 2 sources\n", seconds);
    std::fflush(stdout);
    auto recorder = Recorder::start(config, platform_recorder_services());
    // The 15 s beyond the replay's length make sure it is full, so the save covers a whole replay
    // from which old data has already been dropped.
    std::this_thread::sleep_for(std::chrono::seconds(seconds + 15));
    auto poster = std::make_shared<WaitingSavePoster>();
    const auto save_start = std::chrono::steady_clock::now();
    recorder->save(config, poster);
    auto result = poster->wait(std::chrono::minutes(30));
    // Contains the settle pause, which compare_save subtracts, so the two times are not directly
    // comparable.
    const double save_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - save_start).count();
    const std::string status = recorder->status_text();
    recorder->stop();
    if (!result || !*result) {
        std::printf("save failed: %s\n", result ? result->message().c_str() : "no result");
        return 1;
    }
    const std::string clip = path_to_utf8(**result);
    std::printf("status: %s\nsaved %.1f MiB in %.1f s (recording went on)\n", status.c_str(),
                bench::mib(std::filesystem::file_size(**result)), save_wall);
    const std::string duration =
        test::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                          test::quoted(clip))
            .output;
    // No line break in the format, because the output of ffprobe already ends with one.
    std::printf("clip duration: %s", duration.c_str());
    const std::string problems = test::decode_problems(clip, test::kMp4Input);
    std::printf("decode problems: %s\n", problems.empty() ? "none" : problems.c_str());
    // The printout takes the first entry as the smallest and the last as the largest, so it relies
    // on ascending order. Values are in seconds, and 0.012 prints as 12.0 ms; a positive one means
    // the sound comes after the picture. With no flashes found the line is left out.
    const auto offsets = test::av_offsets(**result, dir.path() / "mix.pcm");
    if (!offsets.empty()) {
        std::printf(
            "audio minus video at the flashes: median %.1f ms, from %.1f to %.1f ms over "
            "%zu flashes\n",
            offsets[offsets.size() / 2] * 1000.0, offsets.front() * 1000.0, offsets.back() * 1000.0,
            offsets.size());
    }
    close_log();
    return 0;
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Position 0 is the mode, so the figures start at 1. The fallback applies only to an argument
    // that is not given: "save 300" keeps the speed of 8, while a word that is no number reads as
    // 0.
    auto arg = [&](std::size_t i, double fallback) {
        return args.size() > i ? std::atof(args[i].c_str()) : fallback;
    };
    // The internal modes are matched by flag and exact argument count, the flag included: "--rss",
    // storage, seconds, speed and report path make 5. They mirror the command lines built above,
    // so an argument added there must be counted here, or the child ends in the usage message.
    if (args.size() == 5 && args[0] == "--rss") {
        return rss_child(args[1], static_cast<std::uint32_t>(std::atoi(args[2].c_str())),
                         std::atof(args[3].c_str()), args[4]);
    }
    if (args.size() == 2 && args[0] == "--paint") {
        return paint(args[1]);
    }
    if (args.size() == 2 && args[0] == "--flashes") {
        return paint_flashes(args[1]);
    }
    if (args.size() == 5 && args[0] == "--record") {
        return record_child(args[1], std::atoi(args[2].c_str()), args[3], args[4]);
    }
    // No arguments give an empty mode, which matches none of the names and leads to the usage line
    // and exit status 2.
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "memory") {
        return compare_memory(static_cast<std::uint32_t>(arg(1, 3600)),
                              static_cast<std::uint32_t>(arg(2, 60)), arg(3, 8));
    }
    if (mode == "start") {
        return time_start_after_crash(static_cast<std::uint32_t>(arg(1, 600)), arg(2, 8));
    }
    if (mode == "save") {
        return compare_save(static_cast<std::uint32_t>(arg(1, 600)), arg(2, 8),
                            static_cast<std::size_t>(arg(3, 2)));
    }
    if (mode == "cpu") {
        return compare_cpu(static_cast<int>(arg(1, 60)), static_cast<int>(arg(2, 3)));
    }
    if (mode == "long") {
        return long_replay(static_cast<int>(arg(1, 600)));
    }
    std::fprintf(stderr, "usage: disk_replay_harness memory|save|start|cpu|long [...]\n");
    return 2;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    return glintora::run(argc, argv);
}
