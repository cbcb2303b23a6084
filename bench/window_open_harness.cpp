// How fast the main window opens and what it costs in memory: the real GTK
// window and WebKit web view on a private Xvfb, with a page that asks for
// the state as soon as its script runs (as the program's page does), the
// requests dispatched on the GLib main loop. Prints the time from
// show_main_window to the page's first getState request for the first
// (cold) opening and each later one, and the process's resident memory
// before the first opening, with the window open and after each closing.
// Then the program's own page: on each page, once it has settled, the web
// process's CPU use over a few idle seconds and its resident memory. Last,
// a library of many small clips (one short clip copied under distinct names
// and times, posters made by the program's own poster maker) scrolled from
// top to bottom again and again through the page's script, with the web
// process's resident memory after each pass.
//
// The openings are set beside a baseline measured in the same run: a bare
// WebKit view (one context for all openings, as ours, nothing of ours in
// it) loading a page that posts one message; its time is what a new web
// process costs on this machine, the floor for an opening that starts one.
//
//   window_open_harness [openings=6] [idle_seconds=5] [clips=500] [passes=10]
#include <dirent.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_media.h"
#include "export/poster_maker.h"
#include "harness_support.h"
#include "linux/media_commands.h"
#include "linux/window/gtk_compositing.h"
#include "linux/window_harness.h"
#include "page/clip_posters.h"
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

// One "Name:   N kB" line of /proc/self/status, in bytes.
std::uint64_t own_status_bytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name + ":") {
            std::uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Milliseconds from making a bare view to its page's first message, for
// `openings` openings one after the other.
std::vector<double> bare_web_view_openings(int openings) {
    constexpr std::string_view kBarePage =
        "<!doctype html><html><body><p>bare</p><script>"
        "window.webkit.messageHandlers.bare.postMessage('getState')</script></body></html>";
    WebKitWebContext* context = webkit_web_context_new();
    std::vector<double> times;
    for (int i = 0; i < openings; ++i) {
        struct Arrival {
            std::optional<std::chrono::steady_clock::time_point> at;
        } arrival;
        const auto started = std::chrono::steady_clock::now();
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(
            content, "script-message-received::bare",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                auto* seen = static_cast<Arrival*>(data);
                if (!seen->at) {
                    seen->at = std::chrono::steady_clock::now();
                }
            }),
            &arrival);
        webkit_user_content_manager_register_script_message_handler(content, "bare");
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, nullptr));
        // Drawn as the program's view is, so the two differ only in the page.
        choose_compositing(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
        g_object_unref(content);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), std::string(kBarePage).c_str(),
                                  "app://bare/");
        gtk_widget_show_all(window);
        const bool arrived =
            test::pump_until([&] { return arrival.at.has_value(); }, std::chrono::seconds(60));
        if (arrived) {
            times.push_back(
                std::chrono::duration<double, std::milli>(*arrival.at - started).count());
        }
        test::pump_for(std::chrono::milliseconds(1500));
        gtk_widget_destroy(window);
        test::pump_until([] { return test::child_processes_named(kWebProcess) == 0; },
                         std::chrono::seconds(20));
        test::pump_for(std::chrono::milliseconds(500));
        if (!arrived) {
            break;
        }
    }
    g_object_unref(context);
    return times;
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

// One scroll pass of the library, run in the page: from the top to the
// bottom a screenful at a time, each step waiting (up to 5 s) until the
// posters of the cards in view have arrived, then back to the top. It
// reports through the page's own message channel.
constexpr std::string_view kScrollPass = R"((async () => {
  const main = document.getElementById('main');
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  // Every card on the screen shows its poster (or its plain tile).
  const settled = async () => {
    const view = main.getBoundingClientRect();
    for (let waited = 0; waited < 5000; waited += 50) {
      await pause(50);
      const missing = [...document.querySelectorAll('#clip-grid .thumb')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom &&
          !t.classList.contains('no-poster') && !(t.querySelector('img[src]') || {}).complete;
      });
      if (missing.length === 0) return;
    }
  };
  main.scrollTop = 0;
  await settled();
  for (;;) {
    const before = main.scrollTop;
    main.scrollTop = before + main.clientHeight * 0.9;
    await settled();
    if (main.scrollTop === before) break;
  }
  main.scrollTop = 0;
  await settled();
  const grid = document.getElementById('clip-grid');
  window.ipc.postMessage(JSON.stringify({id: 0, cmd: 'harnessScrolled',
    cards: grid.querySelectorAll('.clip').length,
    images: grid.querySelectorAll('img[src]').length,
    media: document.querySelectorAll('#page-clips video, #page-clips audio').length}));
})();)";

// A library of `count` clips scrolled `passes` times.
int measure_scrolling(int count, int passes) {
    test::WindowHarness app(embedded_assets());
    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    const auto folder = app.fakes.clips();
    const auto first = folder / "clip.mp4";
    const auto made = test::run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i "
        "sine=sample_rate=48000 -t 1 -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p "
        "-c:a aac -ac 2 -movflags +faststart " +
        test::quoted(first.string()));
    if (made.exit_code != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", made.output.c_str());
        return 1;
    }
    const auto start = std::filesystem::last_write_time(first);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Glintora 2026-01-01 %02d-%02d-%02d.mp4", i / 3600,
                      i / 60 % 60, i % 60);
        std::filesystem::copy_file(first, folder / name);
        std::filesystem::last_write_time(folder / name, start + std::chrono::seconds(i));
    }
    std::filesystem::remove(first);

    app.show(std::string("clips"));
    if (!test::pump_until([&] { return app.requests_containing("\"listClips\"") > 0; },
                          std::chrono::seconds(60))) {
        std::fprintf(stderr, "the page asked for no clip list within 60 s\n");
        return 1;
    }
    test::pump_for(std::chrono::seconds(2));
    const int web = child_process_named(kWebProcess);
    if (web < 0 || app.gtk() == nullptr) {
        std::fprintf(stderr, "no web process found\n");
        return 1;
    }
    std::printf("library of %d clips, web process resident memory: before scrolling %.1f MB\n",
                count, megabytes(resident_bytes_of(web)));
    for (int pass = 1; pass <= passes; ++pass) {
        const auto started = std::chrono::steady_clock::now();
        const std::size_t done = app.requests_containing("harnessScrolled");
        app.gtk()->run_script(std::string(kScrollPass));
        if (!test::pump_until([&] { return app.requests_containing("harnessScrolled") > done; },
                              std::chrono::minutes(10))) {
            std::fprintf(stderr, "pass %d did not end within 10 minutes\n", pass);
            return 1;
        }
        const std::string& report = app.requests.back();
        std::printf(
            "  pass %2d: %.1f MB after %.1f s  %s\n", pass, megabytes(resident_bytes_of(web)),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            report.c_str());
    }
    app.close_as_user();
    set_poster_renderer(nullptr);
    return 0;
}

int run(int openings) {
    const std::array<EmbeddedAsset, 1> assets = {EmbeddedAsset{
        "/index.html", {reinterpret_cast<const std::uint8_t*>(kPage.data()), kPage.size()}}};
    test::WindowHarness app(assets);
    test::pump_for(std::chrono::milliseconds(200));
    const std::uint64_t before = test::resident_bytes();
    const std::uint64_t anon_before = own_status_bytes("RssAnon");
    const std::uint64_t file_before = own_status_bytes("RssFile");
    std::uint64_t open_peak = 0;
    std::vector<double> times;
    std::vector<std::uint64_t> closed;  // resident memory after each closing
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
        test::pump_for(std::chrono::milliseconds(500));
        closed.push_back(test::resident_bytes());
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
    // Pages of libraries first used by the window (file) against memory
    // the process allocated (anonymous).
    std::printf("  of which libraries' pages %+.1f MB, allocated memory %+.1f MB\n",
                megabytes(own_status_bytes("RssFile")) - megabytes(file_before),
                megabytes(own_status_bytes("RssAnon")) - megabytes(anon_before));
    std::printf("resident memory after each closing (growth after the first shows a leak):");
    for (const std::uint64_t bytes : closed) {
        std::printf(" %.1f", megabytes(bytes));
    }
    std::printf(" MB\n");
    std::printf("web processes left after closing: %d\n", test::child_processes_named(kWebProcess));

    const std::vector<double> bare = bare_web_view_openings(openings);
    if (bare.size() < 2 || times.size() < 2) {
        std::fprintf(stderr, "the bare web view's page sent no message\n");
        return 1;
    }
    const double ours_warm = bench::median({times.begin() + 1, times.end()});
    const double bare_warm = bench::median({bare.begin() + 1, bare.end()});
    std::printf(
        "baseline, a bare web view to its page's first message: first (new context) %.1f ms, later "
        "median %.1f ms\n",
        bare.front(), bare_warm);
    std::printf("ours against the bare view: cold %.2fx, later openings %.2fx (median %.1f ms)\n",
                times.front() / bare.front(), ours_warm / bare_warm, ours_warm);
    return 0;
}

}  // namespace
}  // namespace glintora

int main(int argc, char** argv) {
    const int openings = argc > 1 ? std::atoi(argv[1]) : 6;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int clips = argc > 3 ? std::atoi(argv[3]) : 500;
    const int passes = argc > 4 ? std::atoi(argv[4]) : 10;
    if (openings > 0) {
        if (const int failed = glintora::run(openings); failed != 0) {
            return failed;
        }
    }
    if (idle_seconds > 0) {
        if (const int failed = glintora::measure_idle(idle_seconds); failed != 0) {
            return failed;
        }
    }
    return clips > 0 && passes > 0 ? glintora::measure_scrolling(clips, passes) : 0;
}
