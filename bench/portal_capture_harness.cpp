// Wayland capture's figures. CPU time of a video-only 1080p60 recording by
// `glintora-tool record` through the ScreenCast portal (a headless sway,
// xdg-desktop-portal-wlr and PipeWire, as the tests start them) against the
// same recording through X11 capture on an Xvfb of the same size, both
// showing the same moving picture (wayland_painter, on Wayland and on X11);
// runs alternate, each child's user+sys time comes from wait4, also per
// encoded frame (the clip's video packets), since a loaded machine makes
// either recorder drop frames and so spend less. Then the
// time from opening the portal capture with a stored restore token to its
// first frame, and from starting a recorder (the video thread, its portal
// capture and its encoder) to the first encoded frame in its buffer, with
// the log's account of where the portal's time went. Last, the A/V offset
// of clips recorded through the portal from the flash-and-beep stimulus
// (wayland_painter's "flash" and a tone into PipeWire's pulse server).
//
//   portal_capture_harness [seconds=20] [runs=3] [opens=5]
//   portal_capture_harness av [seconds=10] [runs=3]    (the A/V offset only)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "capture/capture.h"
#include "capture/recorder.h"
#include "harness_support.h"
#include "linux/av_offset.h"
#include "linux/capture/capture_choice.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_player.h"
#include "support/wayland_session.h"
#include "support/xvfb.h"

namespace glintora {
namespace {

std::string built(const std::string& path) {
    return std::string(GLINTORA_BINARY_DIR) + "/" + path;
}

double open_to_first_frame_ms(DesktopCapture& capture) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        auto opened = capture.open(0);
        if (!opened) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        auto& duplication = **opened;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            auto outcome = duplication.acquire(100);
            if (!outcome) {
                break;
            }
            if (*outcome == AcquireOutcome::NewImage) {
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 start)
                    .count();
            }
        }
    }
    return -1;
}

// The newest clip in `folder`, and its video packets counted by ffprobe.
int newest_clip_frames(const std::filesystem::path& folder) {
    std::filesystem::path newest;
    std::filesystem::file_time_type newest_time{};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".mp4" &&
            (newest.empty() || entry.last_write_time() >= newest_time)) {
            newest = entry.path();
            newest_time = entry.last_write_time();
        }
    }
    const std::string command =
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
        newest.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    int frames = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%d", &frames) != 1) {
            frames = 0;
        }
        pclose(pipe);
    }
    return frames;
}

double start_to_first_encoded_frame_ms(const Config& config) {
    const auto start = std::chrono::steady_clock::now();
    auto recorder = Recorder::start(config, platform_recorder_services());
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (auto snapshot = recorder->buffer()->snapshot(0); snapshot && !snapshot->video.empty()) {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                .count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// Audio minus video (ms) at the flashes of `runs` clips recorded through
// the portal; the median of each run is printed.
void av_offsets_through_the_portal(const std::filesystem::path& dir, int seconds, int runs) {
    test::WaylandSession session(built("tests/wayland_painter"), built("tests/screencopy_proxy"),
                                 "flash");
    // A small output: a compositor without a GPU draws 1080p far below 60
    // frames a second on a busy machine, and its own delay would swamp ours.
    session.set_output_size(640, 360);
    test::TonePlayer tone(session.pulse_server(),
                          [](std::int64_t t) { return test::flashing(t) ? 0.8 : 0.0; });
    const auto clips = dir / "av-clips";
    const auto config = dir / "av.toml";
    std::ofstream(config) << "fps = 60\noutput_height = 360\noutput_dir = '" << clips.string()
                          << "'\n";
    std::vector<std::string> env = session.client_environment();
    env.push_back("APPDATA=" + (dir / "av-appdata").string());
    env.push_back("GLINTORA_CAPTURE=portal");
    const std::vector<std::string> argv = {built("src/glintora-tool"), "record",   "--seconds",
                                           std::to_string(seconds),    "--config", config.string()};
    std::vector<double> medians;
    for (int i = 0; i < runs; ++i) {
        const auto recorded = bench::run_child(argv, env, (dir / "av.log").string());
        if (recorded.exit_status != 0) {
            std::printf("A/V run %d: the recording failed (see %s)\n", i + 1,
                        (dir / "av.log").c_str());
            continue;
        }
        std::filesystem::path clip;
        for (const auto& entry : std::filesystem::directory_iterator(clips)) {
            if (entry.path().extension() == ".mp4" && entry.path() > clip) {
                clip = entry.path();
            }
        }
        const auto offsets = test::av_offsets(clip, dir / "av.pcm");
        if (offsets.empty()) {
            std::printf("A/V run %d: no flash with a beep\n", i + 1);
            continue;
        }
        medians.push_back(offsets[offsets.size() / 2] * 1000.0);
        std::printf(
            "A/V run %d: audio minus video median %.1f ms over %zu flashes (%.1f to %.1f)\n", i + 1,
            medians.back(), offsets.size(), offsets.front() * 1000.0, offsets.back() * 1000.0);
    }
    if (!medians.empty()) {
        std::printf("A/V offset through the portal: median of runs %.1f ms\n",
                    bench::median(medians));
    }
}

int run(int seconds, int runs, int opens) {
    test::TempDir dir;
    test::WaylandSession wayland(built("tests/wayland_painter"), built("tests/screencopy_proxy"));
    test::Xvfb xvfb(1920, 1080);
    test::ChildProcess x11_painter({built("tests/wayland_painter")},
                                   {"PATH=/usr/bin:/bin", "DISPLAY=" + xvfb.display(),
                                    "GDK_BACKEND=x11", "HOME=" + (dir / "home").string()},
                                   -1, (dir / "x11-painter.log").string());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto config = dir / "config.toml";
    std::ofstream(config) << "fps = 60\noutput_height = 1080\naudio_sources = []\noutput_dir = '"
                          << (dir / "clips").string() << "'\n";
    const std::string appdata = "APPDATA=" + (dir / "appdata").string();
    const std::vector<std::string> argv = {built("src/glintora-tool"), "record",   "--seconds",
                                           std::to_string(seconds),    "--config", config.string()};
    std::vector<std::string> portal_env = wayland.client_environment();
    portal_env.push_back(appdata);
    portal_env.push_back("GLINTORA_CAPTURE=portal");
    const std::vector<std::string> x11_env = {"DISPLAY=" + xvfb.display(), "GLINTORA_CAPTURE=x11",
                                              appdata, "WAYLAND_DISPLAY="};

    std::vector<double> ratios;
    std::vector<double> frame_ratios;
    for (int i = 0; i < runs; ++i) {
        const auto portal = bench::run_child(argv, portal_env, (dir / "portal.log").string());
        const int portal_frames = newest_clip_frames(dir / "clips");
        const auto x11 = bench::run_child(argv, x11_env, (dir / "x11.log").string());
        const int x11_frames = newest_clip_frames(dir / "clips");
        if (portal.exit_status != 0 || x11.exit_status != 0) {
            for (const char* log : {"portal.log", "x11.log"}) {
                std::ifstream in(dir / log);
                std::fprintf(stderr, "%s:\n%s\n", log,
                             std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            }
            return 1;
        }
        ratios.push_back(portal.cpu.total() / x11.cpu.total());
        frame_ratios.push_back((portal.cpu.total() / std::max(portal_frames, 1)) /
                               (x11.cpu.total() / std::max(x11_frames, 1)));
        std::printf(
            "run %d: portal %.2f s CPU, %d frames; X11 %.2f s CPU, %d frames; ratio %.2f, per "
            "frame %.2f\n",
            i + 1, portal.cpu.total(), portal_frames, x11.cpu.total(), x11_frames, ratios.back(),
            frame_ratios.back());
    }
    std::printf("CPU portal/X11: median %.2f, max %.2f; per encoded frame: median %.2f, max %.2f\n",
                bench::median(ratios), bench::maximum(ratios), bench::median(frame_ratios),
                bench::maximum(frame_ratios));

    // The stored token is the one the recordings above left.
    test::ScopedEnv env_appdata("APPDATA", (dir / "appdata").string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", wayland.runtime_dir().string());
    test::ScopedEnv display("WAYLAND_DISPLAY", wayland.wayland_display());
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", wayland.bus_address());
    std::vector<double> times;
    for (int i = 0; i < opens; ++i) {
        auto capture = create_portal_desktop_capture();
        times.push_back(open_to_first_frame_ms(*capture));
        std::printf("open %d: first frame after %.0f ms\n", i + 1, times.back());
    }
    std::printf(
        "open with a stored token to first frame: median %.0f ms, max %.0f ms; asked %d "
        "time(s) in all\n",
        bench::median(times), bench::maximum(times), wayland.choices());

    open_log_in(dir / "log");
    Config recorder_config;
    recorder_config.fps = 60;
    recorder_config.output_height = 1080;
    recorder_config.audio_sources.clear();
    std::vector<double> starts;
    for (int i = 0; i < opens; ++i) {
        starts.push_back(start_to_first_encoded_frame_ms(recorder_config));
        std::printf("start %d: first encoded frame after %.0f ms\n", i + 1, starts.back());
    }
    close_log();
    std::printf(
        "recorder start with a stored token to first encoded frame: median %.0f ms, max "
        "%.0f ms\n",
        bench::median(starts), bench::maximum(starts));
    std::ifstream log(log_path_in(dir / "log"));
    for (std::string line; std::getline(log, line);) {
        if (line.find("screen-cast") != std::string::npos ||
            line.find("video: started") != std::string::npos) {
            std::printf("  %s\n", line.c_str());
        }
    }

    av_offsets_through_the_portal(dir.path(), std::min(seconds, 10), runs);
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "av") {
        glintora::test::TempDir dir;
        glintora::av_offsets_through_the_portal(dir.path(), argc > 2 ? std::atoi(argv[2]) : 10,
                                                argc > 3 ? std::atoi(argv[3]) : 3);
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int opens = argc > 3 ? std::atoi(argv[3]) : 5;
    return glintora::run(seconds, runs, opens);
}
