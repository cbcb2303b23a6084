// How fast the main window opens and what it costs in memory: the real GTK
// window and WebKit web view on a private Xvfb, with a page that asks for
// the state as soon as its script runs (as the program's page does), the
// requests dispatched on the GLib main loop. Prints the time from
// show_main_window to the page's first getState request for the first
// (cold) opening and each later one, and the process's resident memory
// before the first opening, with the window open and after it closed.
//
//   window_open_harness [openings=6]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linux/window_harness.h"

namespace glintora {
namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Glintora</title>
<style>body{margin:0;background:#0f1115;color:#e6e8ec;font:15px sans-serif}</style></head>
<body><p>window harness</p>
<script>
window.gx = { recv() {} };
window.ipc.postMessage(JSON.stringify({id: 1, cmd: 'getState'}));
</script></body></html>)";

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

int run(int openings) {
    const std::array<EmbeddedAsset, 1> assets = {EmbeddedAsset{
        "/index.html", {reinterpret_cast<const std::uint8_t*>(kPage.data()), kPage.size()}}};
    test::WindowHarness app(assets);
    test::pump_for(std::chrono::milliseconds(200));
    const std::uint64_t before = test::resident_bytes();
    std::uint64_t open_peak = 0;
    std::vector<double> times;
    for (int i = 0; i < openings; ++i) {
        app.show();
        if (!test::pump_until([&] { return app.first_get_state_at.has_value(); },
                              std::chrono::seconds(60))) {
            std::fprintf(stderr, "opening %d: no getState within 60 s\n", i + 1);
            return 1;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(*app.first_get_state_at - app.shown_at)
                .count());
        test::pump_for(std::chrono::milliseconds(1500));  // let the page paint and settle
        open_peak = std::max(open_peak, test::resident_bytes());
        app.close_as_user();
        test::pump_until([] { return test::child_processes_named("WebKit") == 0; },
                         std::chrono::seconds(20));
    }
    test::pump_for(std::chrono::milliseconds(1000));
    const std::uint64_t after = test::resident_bytes();

    std::printf("show_main_window to first getState: cold %.1f ms\n", times.front());
    for (std::size_t i = 1; i < times.size(); ++i) {
        std::printf("  opening %zu: %.1f ms\n", i + 1, times[i]);
    }
    std::printf(
        "resident memory: before %.1f MB, window open (largest) %.1f MB, after closing "
        "%.1f MB (%+.1f MB)\n",
        megabytes(before), megabytes(open_peak), megabytes(after),
        megabytes(after) - megabytes(before));
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    const int openings = argc > 1 ? std::atoi(argv[1]) : 6;
    return glintora::run(openings > 0 ? openings : 6);
}
