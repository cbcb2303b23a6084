// Wayland capture's figures. CPU time of a video-only 1080p60 recording by
// `glintora-tool record` through the ScreenCast portal (a headless sway,
// xdg-desktop-portal-wlr and PipeWire, as the tests start them) against the
// same recording through X11 capture on an Xvfb of the same size, both
// showing the same moving picture (wayland_painter, on Wayland and on X11);
// runs alternate, each child's user+sys time comes from wait4. Then the
// time from opening the portal capture with a stored restore token to its
// first frame.
//
//   portal_capture_harness [seconds=20] [runs=3] [opens=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "harness_support.h"
#include "linux/capture_choice.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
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
    for (int i = 0; i < runs; ++i) {
        const auto portal = bench::run_child(argv, portal_env, (dir / "portal.log").string());
        const auto x11 = bench::run_child(argv, x11_env, (dir / "x11.log").string());
        if (portal.exit_status != 0 || x11.exit_status != 0) {
            for (const char* log : {"portal.log", "x11.log"}) {
                std::ifstream in(dir / log);
                std::fprintf(stderr, "%s:\n%s\n", log,
                             std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            }
            return 1;
        }
        ratios.push_back(portal.cpu.total() / x11.cpu.total());
        std::printf("run %d: portal %.2f s CPU, X11 %.2f s CPU, ratio %.2f\n", i + 1,
                    portal.cpu.total(), x11.cpu.total(), ratios.back());
    }
    std::printf("CPU portal/X11: median %.2f, max %.2f\n", bench::median(ratios),
                bench::maximum(ratios));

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
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int opens = argc > 3 ? std::atoi(argv[3]) : 5;
    return glintora::run(seconds, runs, opens);
}
