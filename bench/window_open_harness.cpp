// How fast the main window opens and what it costs in memory: the real GTK
// window and WebKit web view on a private Xvfb, with a page that asks for
// the state as soon as its script runs (as the program's page does), the
// requests dispatched on the GLib main loop. Prints the time from
// show_main_window to the page's first getState request for the first
// (cold) opening and each later one, and the process's resident memory
// before the first opening, with the window open and after it closed.
// Then the program's own page: on each page, once it has settled, the web
// process's CPU use over a few idle seconds and its resident memory.
//
//   window_open_harness [openings=6] [idle_seconds=5]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "linux/window_harness.h"
#include "page/embedded_assets.h"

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

// The kernel shortens process names to 15 characters.
constexpr const char* kWebProcess = "WebKitWebProces";

// The first child process named `prefix`, or -1.
int child_process_named(const std::string& prefix) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    const std::string self = std::to_string(getpid());
    int found = -1;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent == self && state != "Z" &&
            line.substr(open + 1, close - open - 1).starts_with(prefix)) {
            found = std::stoi(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

// User and system CPU time of `pid`, in seconds.
double cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    for (int i = 3; i <= 15; ++i) {  // fields 3.. after the name; 14 and 15 are the times
        rest >> field;
        if (i == 14) {
            user = std::stoull(field);
        } else if (i == 15) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of `pid` (VmRSS), in bytes.
std::uint64_t resident_bytes_of(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// The program's page on each of its pages: what the web process spends
// while nothing changes.
int measure_idle(int idle_seconds) {
    test::WindowHarness app(embedded_assets());
    app.show();
    if (!test::pump_until([&] { return app.first_get_state_at.has_value(); },
                          std::chrono::seconds(60))) {
        std::fprintf(stderr, "the page asked for no state within 60 s\n");
        return 1;
    }
    const int web = child_process_named(kWebProcess);
    if (web < 0) {
        std::fprintf(stderr, "no web process found\n");
        return 1;
    }
    std::printf("idle web process, %d s on each page after it settled:\n", idle_seconds);
    for (const char* page : {"clips", "general", "video", "audio", "editor"}) {
        app.window.show(std::string(page));
        test::pump_for(std::chrono::milliseconds(6000));  // the status dot's few pulses end
        const double before = cpu_seconds(web);
        test::pump_for(std::chrono::seconds(idle_seconds));
        const double spent = cpu_seconds(web) - before;
        std::printf("  %-8s CPU %5.1f %% of a core, resident %.1f MB\n", page,
                    100.0 * spent / idle_seconds, megabytes(resident_bytes_of(web)));
    }
    app.close_as_user();
    return 0;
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
        // The network process belongs to the program's one web context and
        // stays; the view's web process goes with the window.
        test::pump_until([] { return test::child_processes_named(kWebProcess) == 0; },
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
    std::printf("web processes left after closing: %d\n", test::child_processes_named(kWebProcess));
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    const int openings = argc > 1 ? std::atoi(argv[1]) : 6;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (const int failed = glintora::run(openings > 0 ? openings : 6); failed != 0) {
        return failed;
    }
    return glintora::measure_idle(idle_seconds > 0 ? idle_seconds : 5);
}
