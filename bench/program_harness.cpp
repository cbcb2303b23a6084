// Figures of the whole program (build/linux/src/glintora) on a private
// Xvfb display, session bus and PulseAudio daemon, with a changing picture:
//
//   program_harness startup [runs=5]
//       time from starting the program to the first encoded video frame
//       in its buffer (the "video: first" log line, polled every ms)
//   program_harness cpu [seconds=30] [runs=2]
//       CPU time (user+sys, wait4) of the program recording 1080p60 for
//       the given time and saving once, against glintora-tool record doing
//       the same, in alternating runs
//   program_harness hotkey [presses=5]
//       time from an XTest press of the hotkey to the "saved" log line,
//       against the 650 ms wait plus a plain synced write of as many bytes
//   program_harness soak [minutes=30]
//       the program recording 1080p60 with two audio sources while
//       --save-replay runs every 10 s: resident memory once the buffer is
//       full and at the end, every clip decoded by FFmpeg, none missing,
//       and the log's error lines; resident memory sampled every 10 s,
//       compared between minute 5 (or half way, for shorter soaks) and the end
//   program_harness saves [count=100] [clip_seconds=30]
//       resident memory of the program with a full buffer, then after
//       `count` --save-replay requests back to back have all been saved
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode_text.h"
#include "harness_support.h"
#include "saving/settings.h"
#include "screen_painter.h"
#include "support/child_process.h"
#include "support/desktop_bus.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace glintora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The directory macro is a string literal joined at compile time. kProgram is both the recorder
// under test and, with --save-replay, the short-lived process that asks it for a clip.
const std::string kProgram = GLINTORA_BINARY_DIR "/src/glintora";
const std::string kTool = GLINTORA_BINARY_DIR "/src/glintora-tool";

// Steady time, so a change of the wall clock cannot distort a figure.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A file that cannot be opened gives an empty string, so the log can be polled before the program
// has created it.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The private surroundings of one measurement: a temporary folder with settings, log and clips,
// plus a display, sound server and session bus of its own. A mode spawns the program in it,
// follows its progress by counting log lines, and calls end() for its resource use.
class Session {
  public:
    // Zero keeps the default clip length.
    explicit Session(std::uint32_t clip_seconds = 0) {
        for (const char* folder : {"appdata/Glintora", "home", "run", "config", "clips"}) {
            std::filesystem::create_directories(dir_ / folder);
        }
        // The runtime directory must be open to its owner only, as the XDG rules demand.
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        Config config;  // the defaults: 1080p60 H.264 at 20 Mbit/s, two sources
        // Clips go to the session's own folder, so each .mp4 found there comes from this session.
        config.output_dir = path_to_utf8(clips());
        config.play_sound_on_save = false;
        if (clip_seconds != 0) {
            config.clip_seconds = clip_seconds;
        }
        if (!save_config(config, settings())) {
            throw std::runtime_error("cannot write the settings");
        }
    }
    // settings() and log() lie below the folder that environment() passes as APPDATA; these paths
    // have to change together.
    std::filesystem::path settings() const { return dir_ / "appdata/Glintora/config.toml"; }
    std::filesystem::path clips() const { return dir_ / "clips"; }
    std::filesystem::path log() const { return dir_ / "appdata/Glintora/glintora.log"; }
    const std::string& display() const { return display_; }

    // Added to the inherited environment by spawn(), replacing variables of the same name.
    std::vector<std::string> environment() const {
        return {"HOME=" + (dir_ / "home").string(),
                "APPDATA=" + (dir_ / "appdata").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                "DISPLAY=" + display_,
                "PULSE_SERVER=" + pulse_.server(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                "NO_AT_BRIDGE=1",
                "GSETTINGS_BACKEND=memory"};
    }

    pid_t spawn(const std::vector<std::string>& argv) const {
        // Empties the stdio buffers before the fork. Otherwise the child would inherit pending
        // output, and its freopen would write it a second time.
        std::fflush(nullptr);
        const auto env = environment();
        const std::string out = (dir_ / "program.out").string();
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& e : env) {
                // putenv keeps the pointer and makes no copy, so the strings in `env` must live
                // until execvp.
                putenv(const_cast<char*>(e.c_str()));
            }
            // Append mode lets the recorder and the save requests of a session share one output
            // file.
            if (std::freopen(out.c_str(), "a", stdout) == nullptr ||
                std::freopen(out.c_str(), "a", stderr) == nullptr) {
                _exit(126);
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            // execvp finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only if execvp failed. As in a shell, 127 stands for a command that could
            // not be run, and the 126 above sets a failed redirection apart from it.
            _exit(127);
        }
        return pid;
    }

    // Waits for `part` to appear in the log (counted past `known` earlier
    // ones); false after `limit`.
    bool wait_for_log(const std::string& part, std::size_t known, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // Waits for occurrence number known + 1: with known = 2, the third ends the wait. The
        // whole log is read again on each pass, so the delay seen is the 1 ms sleep plus that
        // reading.
        while (count_of(read_text(log()), part) <= known) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    ChildRun end(pid_t pid) const {
        // Asks the program to quit and then waits without a time limit. The usage from wait4
        // covers this process and the children it has waited for, not the save requests, which the
        // harness starts and reaps itself.
        kill(pid, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        ChildRun run;
        run.cpu = cpu_use_of(usage);
        run.max_rss_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
        // A death by signal becomes 128 plus its number, as in a shell: an unhandled SIGTERM gives
        // 143.
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

    // Waits for the requesting process, not for the clip. An exit status of 0 means that the
    // request was accepted; whether the clip was saved shows only in the log.
    int save_replay() const {
        const pid_t pid = spawn({kProgram, "--save-replay"});
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    // The order of these members matters: display_ is initialised from xvfb_ and so must follow
    // it, and destruction in reverse order stops the servers before the folder they use is
    // removed.
    test::TempDir dir_;
    test::Xvfb xvfb_{1920, 1080};
    std::string display_ = xvfb_.display();
    test::PulseDaemon pulse_;
    test::SessionBus bus_;
};

int startup(int runs) {
    Session session;
    PainterThread painter(session.display());
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // The runs share one log, so earlier first-frame lines are counted before the start and
        // cannot end this run's wait.
        const std::size_t known = count_of(read_text(session.log()), "video: first");
        // Taken before spawn(), so fork, exec and loading the program are part of the figure.
        const auto start = Clock::now();
        const pid_t pid = session.spawn({kProgram, "--background"});
        if (!session.wait_for_log("video: first", known, 30s)) {
            std::printf("run %d: no first frame\n", i + 1);
            // The program is stopped on failure too, so no recorder is left running.
            session.end(pid);
            return 1;
        }
        times.push_back(ms_since(start));
        std::printf("run %d: first encoded frame after %.0f ms\n", i + 1, times.back());
        session.end(pid);
    }
    std::printf("start to first encoded frame: median %.0f ms, max %.0f ms (goal < 500 ms)\n",
                median(times), maximum(times));
    return 0;
}

int cpu(int seconds, int runs) {
    Session session;
    PainterThread painter(session.display());
    std::vector<double> ours, tool;
    for (int i = 0; i < runs; ++i) {
        const std::size_t saved = count_of(read_text(session.log()), "] saved ");
        const pid_t pid = session.spawn({kProgram, "--background"});
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        session.save_replay();
        // The program is ended only after the save, so the CPU time of writing the clip is
        // included. After 20 seconds without one the run goes on regardless.
        session.wait_for_log("] saved ", saved, 20s);
        const ChildRun program = session.end(pid);
        ours.push_back(program.cpu.total());
        // The tool gets the same settings file and surroundings, including the display with the
        // same moving picture.
        const ChildRun record =
            run_child({kTool, "record", "--seconds", std::to_string(seconds), "--config",
                       session.settings().string()},
                      session.environment(), (session.clips() / "../tool.out").string());
        tool.push_back(record.cpu.total());
        std::printf("run %d: program %.2f s CPU (exit %d), glintora-tool record %.2f s CPU\n",
                    i + 1, ours.back(), program.exit_status, tool.back());
    }
    // Dividing the sums weights each run by its CPU time. Runs of 6 s against 5 s and 6 s against
    // 7 s give 1.00, while the mean of their ratios would be 1.03.
    double sum_ours = 0, sum_tool = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        sum_ours += ours[i];
        sum_tool += tool[i];
    }
    std::printf("CPU program / glintora-tool record: %.3f (goal <= 1.02)\n", sum_ours / sum_tool);
    return 0;
}

double synced_write_ms(const std::filesystem::path& folder, std::uintmax_t bytes) {
    // The name does not end in .mp4, so the scans for clips pass over this file.
    const auto path = folder / "plain-write.bin";
    std::vector<char> data(1 << 20, 'x');
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Written in blocks of at most 1 MiB: 2.5 MiB takes two full blocks and one half.
    for (std::uintmax_t left = bytes; left > 0;) {
        const auto n = std::min<std::uintmax_t>(left, data.size());
        if (::write(fd, data.data(), n) <= 0) {
            break;
        }
        left -= n;
    }
    ::fsync(fd);
    ::close(fd);
    // Syncing a file does not make its new directory entry durable, so the folder is synced as
    // well and counts towards the time.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
    const double ms = ms_since(start);
    // Removed only after the time was taken, so the deletion is not measured.
    std::filesystem::remove(path);
    return ms;
}

int hotkey(int presses) {
    Session session;
    PainterThread painter(session.display());
    const pid_t pid = session.spawn({kProgram, "--background"});
    session.wait_for_log("video: first", 0, 30s);
    // Gives the buffer some seconds of video before the first press.
    std::this_thread::sleep_for(5s);
    Display* x = XOpenDisplay(session.display().c_str());
    std::vector<double> ratios;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        // Alt goes down first and up last, so it is held while F10 is pressed and the two arrive
        // as one combination.
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Alt_L), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_F10), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_F10), False, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Alt_L), False, CurrentTime);
        // Xlib may hold requests back in its own buffer. XSync sends them and waits until the
        // server has handled them; without it the wait below could begin before the key press has
        // left this process.
        XSync(x, False);
        // The session is new, so before press i the log holds i saved lines, and the wait is for
        // one more.
        if (!session.wait_for_log("] saved ", static_cast<std::size_t>(i), 20s)) {
            std::printf("press %d: no clip\n", i + 1);
            break;
        }
        const double took = ms_since(start);
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(session.clips())) {
            if (entry.path().extension() == ".mp4") {
                // The size of the largest clip so far sets the length of the plain write.
                bytes = std::max(bytes, entry.file_size());
            }
        }
        const double plain = synced_write_ms(session.clips(), bytes);
        // The allowance grows with the speed of the disk: a plain write of 200 ms gives 650 + 260
        // = 910 ms, and a clip after 820 ms then scores 0.90.
        const double budget = 650 + 1.3 * plain;
        std::printf(
            "press %d: clip on disk after %.0f ms (%.1f MiB); 650 ms + 1.3 x plain write "
            "(%.0f ms) = %.0f ms\n",
            i + 1, took, mib(bytes), plain, budget);
        ratios.push_back(took / budget);
        std::this_thread::sleep_for(3s);
    }
    XCloseDisplay(x);
    session.end(pid);
    // Without a single clip there is nothing to take a median of.
    if (!ratios.empty()) {
        std::printf("hotkey to clip / goal: median %.2f, max %.2f (goal <= 1)\n", median(ratios),
                    maximum(ratios));
    }
    return 0;
}

std::uint64_t rss_kb(pid_t pid) {
    std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; stoull passes over the blanks and stops before
            // the unit, so "VmRSS:   204800 kB" gives 204800.
            return std::stoull(line.substr(6));
        }
    }
    // Zero also means that the process is gone, since its status file then reads as empty.
    return 0;
}

int soak(int minutes) {
    Session session;
    PainterThread painter(session.display());
    const pid_t pid = session.spawn({kProgram, "--background"});
    session.wait_for_log("video: first", 0, 30s);
    const auto start = Clock::now();
    const auto end = start + std::chrono::minutes(minutes);
    // Growth is judged from minute 5 on: by then the buffer is full and
    // the allocator has seen a few saves.
    const auto settled = start + std::chrono::seconds(std::min(300, minutes * 30));
    int requests = 0;
    std::uint64_t full_rss = 0;
    std::uint64_t settled_rss = 0;
    std::uint64_t peak_rss = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(10s);
        // Counts accepted requests only; the summary sets them beside the number of clips so that
        // a lost save shows.
        if (session.save_replay() == 0) {
            ++requests;
        }
        const std::uint64_t now_rss = rss_kb(pid);
        peak_rss = std::max(peak_rss, now_rss);
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
        // Passes are at least 10 seconds apart, so at most one in each minute falls into this
        // window: 61 s prints minute 1, 71 s prints nothing.
        if (elapsed.count() % 60 < 10) {
            std::printf("minute %lld: RSS %.1f MiB\n", static_cast<long long>(elapsed.count() / 60),
                        now_rss / 1024.0);
            std::fflush(stdout);
        }
        // Zero means not sampled yet, so just the first sample after 95 seconds is kept.
        if (full_rss == 0 && Clock::now() - start > 95s) {
            full_rss = now_rss;  // the 90 s buffer is full
            std::printf("resident memory with a full buffer: %.1f MiB\n", full_rss / 1024.0);
        }
        // `settled` is 300 seconds for a soak of 10 minutes or more and half the duration below
        // that: 120 seconds for 4 minutes.
        if (settled_rss == 0 && Clock::now() > settled) {
            settled_rss = now_rss;
        }
    }
    std::this_thread::sleep_for(3s);
    // Read before end(), because a process that has exited has no resident memory to report. The
    // sleep before it gives the last save time to finish.
    const std::uint64_t last_rss = rss_kb(pid);
    const ChildRun run = session.end(pid);
    std::vector<std::filesystem::path> clips;
    for (const auto& entry : std::filesystem::directory_iterator(session.clips())) {
        if (entry.path().extension() == ".mp4") {
            clips.push_back(entry.path());
        }
    }
    int clean = 0;
    for (const auto& clip : clips) {
        // At this log level FFmpeg prints errors only. head and wc reduce its output to one
        // number: 0 if it said nothing, 1 if it printed anything at all.
        const std::string command = "ffmpeg -v error -nostdin -i '" + clip.string() +
                                    "' -f null - 2>&1 | head -c 1 | wc -c";
        FILE* pipe = popen(command.c_str(), "r");
        // Starts at 1 so that a pipe that fails to open, or gives no number, does not count as a
        // clean decode.
        int errors = 1;
        if (pipe != nullptr && std::fscanf(pipe, "%d", &errors) == 1 && errors == 0) {
            ++clean;
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
    }
    const std::string log = read_text(session.log());
    std::size_t error_lines = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("error") != std::string::npos || line.find("failed") != std::string::npos) {
            ++error_lines;
            // The first five lines are shown and all are counted. The match is case-sensitive and
            // goes by the words alone.
            if (error_lines <= 5) {
                std::printf("log: %s\n", line.c_str());
            }
        }
    }
    // The growth is computed in doubles because memory may also shrink, which would wrap in
    // unsigned arithmetic.
    std::printf(
        "soak %d min: %d requests, %zu clips, %d decode cleanly; RSS full buffer %.1f MiB, "
        "end %.1f MiB, peak %.1f MiB; growth from the settled sample (%.1f MiB) to the end "
        "%.1f MiB (goal < 20); exit %d; log lines with errors: %zu\n",
        minutes, requests, clips.size(), clean, full_rss / 1024.0, last_rss / 1024.0,
        peak_rss / 1024.0, settled_rss / 1024.0,
        (static_cast<double>(last_rss) - static_cast<double>(settled_rss)) / 1024.0,
        run.exit_status, error_lines);
    return 0;
}

int saves(int count, int clip_seconds) {
    Session session(static_cast<std::uint32_t>(clip_seconds));
    PainterThread painter(session.display());
    const pid_t pid = session.spawn({kProgram, "--background"});
    session.wait_for_log("video: first", 0, 30s);
    std::this_thread::sleep_for(std::chrono::seconds(clip_seconds + 5));  // a full buffer
    // One save first, so the figure compares like with like: the first
    // save's one-time costs (the writer, the sidecar folder) are not growth.
    session.save_replay();
    // The baseline may be read only once this save is in the log; otherwise its memory would be
    // part of `before`.
    session.wait_for_log("] saved ", 0, 60s);
    std::this_thread::sleep_for(3s);
    const std::uint64_t before = rss_kb(pid);
    std::printf("resident memory with a full buffer after one save: %.1f MiB\n", before / 1024.0);
    int accepted = 0;
    std::uint64_t peak = before;
    // Each pass waits for the requesting process but not for its clip, so requests can come in
    // faster than clips are written.
    for (int i = 0; i < count; ++i) {
        if (session.save_replay() == 0) {
            ++accepted;
        }
        // The peak is sampled after each request, not during the final wait.
        peak = std::max(peak, rss_kb(pid));
    }
    // The warm-up save above has already left one line in the log.
    const std::size_t saved_before = 1;
    const bool all = session.wait_for_log(
        "] saved ", saved_before + static_cast<std::size_t>(count) - 1, std::chrono::minutes(10));
    std::this_thread::sleep_for(5s);
    const std::uint64_t after = rss_kb(pid);
    // Counted from the log even after a timeout, so the summary shows how many clips were saved by
    // then.
    const std::size_t saved = count_of(read_text(session.log()), "] saved ") - saved_before;
    session.end(pid);
    std::printf(
        "%d save requests (%d accepted, %zu saved%s), %d s clips: RSS before %.1f MiB, peak "
        "%.1f MiB, after %.1f MiB; growth %.1f MiB (goal < 20)\n",
        count, accepted, saved, all ? "" : ", timed out waiting", clip_seconds, before / 1024.0,
        peak / 1024.0, after / 1024.0,
        (static_cast<double>(after) - static_cast<double>(before)) / 1024.0);
    return 0;
}

}  // namespace
}  // namespace glintora::bench

int main(int argc, char** argv) {
    using namespace glintora::bench;
    const std::string mode = argc > 1 ? argv[1] : "";
    // The fallback applies only if the argument is absent. Text that is not a number becomes 0
    // through atoi.
    const auto arg = [&](int index, int fallback) {
        return argc > index ? std::atoi(argv[index]) : fallback;
    };
    if (mode == "startup")
        return startup(arg(2, 5));
    if (mode == "cpu")
        return cpu(arg(2, 30), arg(3, 2));
    if (mode == "hotkey")
        return hotkey(arg(2, 5));
    if (mode == "soak")
        return soak(arg(2, 30));
    if (mode == "saves")
        return saves(arg(2, 100), arg(3, 30));
    // Reached with a missing or unknown mode. The exit status 2 differs from the 1 that startup
    // returns when no frame appears.
    std::fprintf(stderr, "usage: program_harness startup|cpu|hotkey|soak|saves [...]\n");
    return 2;
}
