// Recording beside a processor hog: our recorder against FFmpeg's x11grab +
// libx264 (same size, rate, bitrate and x264 settings) on the same Xvfb
// display, with the same moving picture (a painter process, above the hog
// where allowed) and the same hog, one busy process per core at normal
// priority, started afresh for each recording. Runs alternate between the
// two. Each clip is judged by what cannot vary with load: FFmpeg's
// freezedetect on the decoded picture (stretches of 0.5 s or more), the
// packets' own times (delivered frames per second, widest keyframe gap), the
// pictures that differ from the one before (per second) and, for ours, where
// the sound ends against the picture (the save cuts every track at the press).
//
//   recorder_load_harness [seconds=15] [runs=2] [width=1920] [height=1080]
//   (internal) recorder_load_harness --paint DISPLAY
//   (internal) recorder_load_harness --record SECONDS CLIPS_DIR REPORT_FILE
#include <limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "base/unicode_text.h"
#include "capture/recorder.h"
#include "harness_support.h"
#include "saving/waiting_save_poster.h"
#include "screen_painter.h"
#include "support/child_process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

extern "C" {
#include <libavutil/log.h>
}

namespace glintora {
namespace {

// Where the CPU comparison weighs cost, this one weighs what ends up in the clip. compare() starts
// a hog, lets either this same executable (with --record) or FFmpeg write a clip beside it, and
// passes the file to judge(), which runs ffprobe and ffmpeg over it and parses their text. Our
// child tells the parent where its clip is through a small report file; FFmpeg's path is chosen by
// the parent. A clip that cannot be read is shown as missing, and its run is left out of the
// medians on both sides.
constexpr std::uint32_t kBitrateKbps = 20'000;
constexpr std::uint32_t kFps = 60;

std::atomic<bool> painter_stop{false};

extern "C" void on_terminate(int) {
    painter_stop = true;
}

int paint(const std::string& display) {
    // The handler goes in first, so a SIGTERM during the painter's set-up still leads to an
    // orderly end through the flag.
    std::signal(SIGTERM, on_terminate);
    // The picture must keep moving under the hog (a game draws at its own
    // pace): above the hog where allowed, so a frozen clip is the
    // recorder's doing, not a still screen.
    setpriority(PRIO_PROCESS, 0, -10);
    // Raising the priority takes a privilege and its result is not checked: where it is refused,
    // the painter carries on at normal priority, level with the hog.
    bench::ScreenPainter painter(display);
    painter.run(painter_stop);
    return 0;
}

// The measured child: records `seconds` with the default audio sources, then
// saves a clip of that length. Writes "key value" lines to `report_path`.
int record(int seconds, const std::string& clips_dir, const std::string& report_path) {
    av_log_set_level(AV_LOG_ERROR);
    open_log_in(clips_dir);
    Config config;
    // The parent passes only 1 to 300, so the cast to unsigned loses nothing.
    config.clip_seconds = static_cast<std::uint32_t>(seconds);
    config.fps = kFps;
    config.bitrate_kbps = kBitrateKbps;
    config.output_dir = clips_dir;
    auto recorder = Recorder::start(config, platform_recorder_services());
    // The clip's length plus the encoders' start.
    std::this_thread::sleep_for(std::chrono::seconds(seconds + 2));
    const std::string status = recorder->status_text();
    // The save is asked for while the recording still runs, and the stop comes after the result.
    // The save therefore has to compete with the hog as well, as it would in use.
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config, poster);
    auto result = poster->wait();
    recorder->stop();
    close_log();
    std::ofstream report(report_path);
    report << "status " << status << "\n";
    // On failure the value is left empty. The parent reads the empty value as "no clip" and skips
    // the judging.
    report << "clip " << (result && *result ? path_to_utf8(result->value()) : "") << "\n";
    // Tells three outcomes apart: a saved clip, a save that failed with a message, and a wait that
    // ended without any result.
    report << "saved "
           << (result && *result ? "ok"
               : result          ? result->message()
                                 : "no result")
           << "\n";
    return result && *result ? 0 : 1;
}

std::string self_path() {
    char path[PATH_MAX] = {};
    // The link is resolved by the kernel, so the --paint and --record children run this very
    // program. The returned length is needed because readlink does not terminate the text.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot read /proc/self/exe");
    }
    return std::string(path, static_cast<std::size_t>(n));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string report_value(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Matching the key together with its space at position 0 keeps "clip" from matching inside
        // another line. An absent key and an empty value both come back as empty text.
        if (line.rfind(key + " ", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// Runs the command through the shell, so callers must quote paths with quoted(). Standard error is
// merged in because FFmpeg logs there, and the freeze figures are found in that log. If the pipe
// cannot be opened the result is empty.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing is special inside single quotes except the quote itself, so that one closes the
        // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// What judge() found out about one clip. The other figures mean something only when `read` is
// true; print() and the medians check it first.
struct ClipFigures {
    bool read = false;
    double frozen = 0;  // seconds in stretches of 0.5 s or more
    double longest_freeze = 0;
    double fps = 0;  // delivered: packets over their span
    // Pictures that differ from the one before, per second: a grabber that
    // repeats a stale image delivers frames but not pictures.
    double pictures_per_second = 0;
    double length = 0;
    // The longest time in seconds from one keyframe to the next, by the packets' own times.
    double widest_keyframe_gap = 0;
    double av_end_gap = -1;  // |audio end - video end|; -1 without sound
};

// Where a stream ends on the clip's time line: a start of 0.02 s and a duration of 14.98 s give
// 15.00 s. A stream that is absent, or whose times are not numbers, gives -1.
double stream_end(const std::string& clip, const std::string& stream) {
    double start = 0;
    double duration = 0;
    const std::string out =
        output_of("ffprobe -v error -select_streams " + stream +
                  " -show_entries stream=start_time,duration -of csv=p=0 " + quoted(clip));
    if (std::sscanf(out.c_str(), "%lf,%lf", &start, &duration) != 2) {
        return -1;
    }
    return start + duration;
}

ClipFigures judge(const std::string& clip) {
    ClipFigures figures;
    // Time and "is a keyframe" for each video packet; with the time first, the default order of
    // pairs sorts them by time.
    std::vector<std::pair<double, bool>> packets;
    std::istringstream lines(
        output_of("ffprobe -v error -select_streams v:0 -show_entries "
                  "packet=pts_time,flags -of csv=p=0 " +
                  quoted(clip)));
    for (std::string line; std::getline(lines, line);) {
        double time = 0;
        char flags[8] = {};
        // A line looks like "2.000000,K__". Those that do not yield both a time and flags are
        // passed over, which also skips error text merged into the output. The width of 7 leaves
        // room in the 8 bytes for the terminating zero.
        if (std::sscanf(line.c_str(), "%lf,%7s", &time, flags) == 2) {
            packets.emplace_back(time, flags[0] == 'K');
        }
    }
    // One packet has no span to divide by, so such a clip counts as unread.
    if (packets.size() < 2) {
        return figures;
    }
    // ffprobe lists packets in file order, while the length and the keyframe gaps below need them
    // in order of time.
    std::sort(packets.begin(), packets.end());
    figures.read = true;
    figures.length = packets.back().first - packets.front().first;
    // n packets have n - 1 intervals between them: 61 packets spanning 1.0 s are 60 frames per
    // second, not 61.
    figures.fps = static_cast<double>(packets.size() - 1) / figures.length;
    // Starts at the first packet, so a clip that opens without a keyframe has that wait counted
    // too. Keyframes at 0, 2 and 4.5 s give a widest gap of 2.5 s.
    double last_key = packets.front().first;
    for (const auto& [time, key] : packets) {
        if (key) {
            figures.widest_keyframe_gap = std::max(figures.widest_keyframe_gap, time - last_key);
            last_key = time;
        }
    }
    // freezedetect reports through the log at info level, so a quieter -v would hide its lines.
    // The decoded picture itself is thrown away.
    const std::string freeze = output_of("ffmpeg -v info -nostats -i " + quoted(clip) +
                                         " -map 0:v:0 -vf freezedetect=n=0.001:d=0.5 -f null -");
    const std::string key = "freeze_duration: ";
    // std::stod stops at the first character that is no part of the number, so the rest of the log
    // after it does no harm. Stretches of 0.6 s and 1.1 s add up to 1.7 s frozen, with 1.1 s as
    // the longest.
    for (std::size_t at = freeze.find(key); at != std::string::npos;
         at = freeze.find(key, at + 1)) {
        const double stretch = std::stod(freeze.substr(at + key.size()));
        figures.frozen += stretch;
        figures.longest_freeze = std::max(figures.longest_freeze, stretch);
    }
    // Any block changed beyond encoding noise makes a new picture.
    const std::string kept =
        output_of("ffmpeg -v error -nostdin -i " + quoted(clip) +
                  " -map 0:v:0 -vf mpdecimate=hi=768:lo=320:frac=0 -fps_mode passthrough "
                  "-f framemd5 -");
    // mpdecimate drops pictures that hardly differ from the last one kept, and passthrough keeps
    // FFmpeg from filling the holes with repeats. framemd5 then writes a line per remaining
    // picture, after header lines that begin with '#'. So 450 lines over 15 s are 30 new pictures
    // per second.
    std::size_t pictures = 0;
    std::istringstream kept_lines(kept);
    for (std::string line; std::getline(kept_lines, line);) {
        if (!line.empty() && line[0] != '#') {
            ++pictures;
        }
    }
    figures.pictures_per_second = static_cast<double>(pictures) / figures.length;
    const double audio_end = stream_end(clip, "a:0");
    // FFmpeg's clips are recorded without sound, so for them the gap keeps its -1. With sound
    // ending at 15.02 s and the picture at 15.00 s it is 0.02 s.
    if (audio_end >= 0) {
        figures.av_end_gap = std::abs(audio_end - stream_end(clip, "v:0"));
    }
    return figures;
}

// One busy process per core, ended when this goes away (or by itself after
// `seconds`).
class Hog {
  public:
    explicit Hog(int seconds) {
        // hardware_concurrency() may return 0 when the number is unknown; one busy process is then
        // the least.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // The deadline ends the child even if the parent dies before its destructor can
                // run.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
                // volatile obliges the compiler to carry out the additions; otherwise it could
                // drop the loop as useless. The inner loop keeps the child mostly computing
                // instead of reading the clock.
                volatile std::uint64_t spin = 0;
                while (std::chrono::steady_clock::now() < end) {
                    for (int k = 0; k < 100'000; ++k) {
                        spin = spin + 1;
                    }
                }
                // _exit leaves without running destructors or flushing the output buffers copied
                // from the parent, so the child neither tears down the parent's objects nor prints
                // its text twice. It also keeps the child from going on with the fork loop.
                _exit(0);
            }
            // A failed fork returns -1 and just makes the hog smaller. That value must not get
            // into the list: kill() with -1 signals every process we are allowed to reach.
            if (child > 0) {
                children_.push_back(child);
            }
        }
    }
    ~Hog() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            // Reaps the child, so that it is really gone, and not left as a zombie, before the
            // destructor returns.
            waitpid(child, nullptr, 0);
        }
    }
    // A copy would hold the same process ids and kill them a second time, when they may already
    // belong to other processes.
    Hog(const Hog&) = delete;
    Hog& operator=(const Hog&) = delete;

  private:
    std::vector<pid_t> children_;
};

void print(int run, const char* who, const ClipFigures& f, const std::string& note) {
    if (!f.read) {
        std::printf("%-4d %-7s (no clip) %s\n", run, who, note.c_str());
        return;
    }
    // The gap is cut to five characters, 0.023456 to "0.023"; a negative one stands for a clip
    // without sound and is shown as "-".
    std::printf("%-4d %-7s %8.2f %8.2f %8.1f %9.1f %8.2f %8.2f %9s  %s\n", run, who, f.frozen,
                f.longest_freeze, f.fps, f.pictures_per_second, f.length, f.widest_keyframe_gap,
                f.av_end_gap < 0 ? "-" : std::to_string(f.av_end_gap).substr(0, 5).c_str(),
                note.c_str());
}

int compare(int seconds, int runs, int width, int height) {
    test::TempDir dir;
    test::Xvfb xvfb(width, height);
    // The recorder's sound comes from this server, whose address goes to the children through
    // PULSE_SERVER below.
    test::PulseDaemon pulse;
    const std::string self = self_path();
    test::ChildProcess painter({self, "--paint", xvfb.display()}, {"PATH=/usr/bin:/bin"}, -1,
                               (dir.path() / "painter.log").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::vector<std::string> env = {"DISPLAY=" + xvfb.display(),
                                          "PULSE_SERVER=" + pulse.server()};
    std::printf(
        "Beside a hog on every core: %s@%u H.264 %u kbit/s, %d s clips, %d alternating "
        "runs\n",
        size.c_str(), kFps, kBitrateKbps, seconds, runs);
    std::printf("%-4s %-7s %8s %8s %8s %9s %8s %8s %9s\n", "run", "who", "frozen s", "longest",
                "fps", "pictures", "length s", "key gap", "A/V end");
    // These grow together, one entry in each per run in which both clips could be read.
    std::vector<double> our_frozen, their_frozen, our_fps, their_fps, our_pictures, their_pictures,
        gaps;
    for (int run = 1; run <= runs; ++run) {
        ClipFigures ours;
        ClipFigures theirs;
        std::string status;
        auto run_ours = [&] {
            const auto clips = dir.path() / ("clips-" + std::to_string(run));
            std::filesystem::create_directories(clips);
            const auto report_path = dir.path() / ("ours-" + std::to_string(run) + ".txt");
            // Lives until the end of the lambda. For 15 s clips it may spin for 75 s, well beyond
            // the 17 s the child records, so the load should not run out during the save.
            Hog hog(seconds + 60);
            bench::run_child(
                {self, "--record", std::to_string(seconds), clips.string(), report_path.string()},
                env, (dir.path() / "ours.log").string());
            const std::string report = read_text(report_path);
            status = report_value(report, "status");
            const std::string clip = report_value(report, "clip");
            // Without a path `ours` keeps its defaults, and print() reports the clip as missing.
            if (!clip.empty()) {
                ours = judge(clip);
            }
        };
        auto run_theirs = [&] {
            const std::string clip =
                (dir.path() / ("ffmpeg-" + std::to_string(run) + ".mp4")).string();
            {
                // The inner block ends the hog as soon as FFmpeg has finished, before the judging.
                // Unlike in the CPU comparison, FFmpeg writes a real file here, because there must
                // be a clip to judge.
                Hog hog(seconds + 60);
                bench::run_child({"ffmpeg",
                                  "-hide_banner",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-y",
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
                                  clip},
                                 env, (dir.path() / "ffmpeg.log").string());
            }
            theirs = judge(clip);
        };
        // Odd runs start with ours and even ones with FFmpeg, so an even number of runs gives both
        // the same share of going first.
        if (run % 2 == 1) {
            run_ours();
            run_theirs();
        } else {
            run_theirs();
            run_ours();
        }
        print(run, "ours", ours, status);
        print(run, "ffmpeg", theirs, "");
        std::fflush(stdout);
        // Both or neither: if one side's clip is missing, taking the other's figures would set
        // medians of different runs against each other.
        if (ours.read && theirs.read) {
            our_frozen.push_back(ours.frozen);
            their_frozen.push_back(theirs.frozen);
            our_fps.push_back(ours.fps);
            their_fps.push_back(theirs.fps);
            our_pictures.push_back(ours.pictures_per_second);
            their_pictures.push_back(theirs.pictures_per_second);
            gaps.push_back(ours.av_end_gap);
        }
    }
    std::printf("median frozen s: ours %.2f, ffmpeg %.2f (goal: ours <= ffmpeg, 0 s)\n",
                bench::median(our_frozen), bench::median(their_frozen));
    std::printf(
        "median delivered fps: ours %.1f, ffmpeg %.1f (goal: ours >= ffmpeg); ratio %.2f\n",
        bench::median(our_fps), bench::median(their_fps),
        bench::median(their_fps) > 0 ? bench::median(our_fps) / bench::median(their_fps) : 0.0);
    std::printf(
        "median new pictures per second: ours %.1f, ffmpeg %.1f (goal: ours >= ffmpeg); ratio "
        "%.2f\n",
        bench::median(our_pictures), bench::median(their_pictures),
        bench::median(their_pictures) > 0
            ? bench::median(our_pictures) / bench::median(their_pictures)
            : 0.0);
    std::printf("median A/V end gap, ours: %.3f s (goal <= 0.1 s)\n", bench::median(gaps));
    return 0;
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--paint" && args.size() == 2) {
        return paint(args[1]);
    }
    if (!args.empty() && args[0] == "--record" && args.size() == 4) {
        // The order must match the command built in run_ours: seconds, the clips directory, then
        // the report file.
        return record(std::atoi(args[1].c_str()), args[2], args[3]);
    }
    const int seconds = args.size() > 0 ? std::atoi(args[0].c_str()) : 15;
    const int runs = args.size() > 1 ? std::atoi(args[1].c_str()) : 2;
    const int width = args.size() > 2 ? std::atoi(args[2].c_str()) : 1920;
    const int height = args.size() > 3 ? std::atoi(args[3].c_str()) : 1080;
    // atoi gives 0 for text that is no number, so a mistyped argument ends here with the usage
    // text as well. The limit of 300 also bounds the seconds handed to the recorder child as its
    // clip length.
    if (seconds < 1 || seconds > 300 || runs < 1 || width < 16 || height < 16) {
        std::fprintf(stderr, "usage: recorder_load_harness [seconds] [runs] [width] [height]\n");
        return 2;
    }
    return compare(seconds, runs, width, height);
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    return glintora::run(argc, argv);
}
