// The real main window with the real dispatcher for tests and harnesses:
// GTK on a private Xvfb, the WebKit web view, the page's requests
// dispatched on the GLib main loop with the page commands' fakes behind
// them, and the opener and error box recorded.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "linux/window/gtk_main_window.h"
#include "page/page_commands.h"
#include "support/fake_app_services.h"
#include "support/glib_page_queue.h"
#include "support/gtk_display.h"
#include "window/main_window.h"

namespace glintora::test {

struct RecordingOpener : UrlOpener {
    std::vector<std::string> opened;
    void open_url(const std::string& url) override { opened.push_back(url); }
};

struct RecordingErrorBox : ErrorBox {
    std::vector<std::string> shown;
    void show_error(std::string_view, std::string_view text) override { shown.emplace_back(text); }
    void bring_to_front() override {}
};

// The process's resident memory in bytes.
inline std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Child processes of this process whose name begins with `prefix`.
inline int child_processes_named(const std::string& prefix) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    const std::string self = std::to_string(getpid());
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
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent == self && name.starts_with(prefix) && state != "Z") {
            ++count;
        }
    }
    closedir(proc);
    return count;
}

class WindowHarness {
  public:
    using Clock = std::chrono::steady_clock;

    // `platform`, where given, answers the page's device and application
    // queries in place of the fake.
    explicit WindowHarness(std::span<const EmbeddedAsset> assets, bool allow_automation = false,
                           std::optional<std::filesystem::path> data_folder = std::nullopt,
                           PlatformQueries* platform = nullptr)
        : factory_(GtkWebViewConfig{data_folder.value_or(fakes.dir / "settings" / "WebView"),
                                    assets, &fakes.clips_folder, &opener, allow_automation},
                   *this),
          platform_(platform != nullptr ? *platform : fakes.platform) {}
    ~WindowHarness() {
        window.destroy();
        // Let the web view's teardown run before the fakes go.
        pump_for(std::chrono::milliseconds(50));
    }
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    // Opens the window (as show_main_window) and notes when.
    void show(const std::optional<std::string>& page = std::nullopt) {
        shown_at = Clock::now();
        first_get_state_at.reset();
        window.show(page);
    }

    // The open window's GTK side, or null.
    GtkWebViewWindow* gtk() const { return gtk_window_; }

    // Closes the window as the title bar's close button does.
    void close_as_user() {
        if (gtk_window_ != nullptr) {
            gtk_window_close(gtk_window_->window());
        }
        pump_until([this] { return !window.is_open(); });
    }

    // Requests whose text contains `part`.
    std::size_t requests_containing(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& r : requests) {
            n += r.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

  private:
    // Remembers the GTK window each opening builds.
    struct RecordingFactory : WebViewWindowFactory {
        RecordingFactory(GtkWebViewConfig c, WindowHarness& h) : config(std::move(c)), harness(h) {}
        WindowOpening create_window(WebViewEvents events) override {
            auto closed = events.closed;
            events.closed = [this, closed] {
                harness.gtk_window_ = nullptr;
                closed();
            };
            auto window = GtkWebViewWindow::create(config, std::move(events));
            if (!window) {
                return window.error();
            }
            harness.gtk_window_ = window->get();
            return std::unique_ptr<WebViewWindow>(std::move(*window));
        }
        std::string_view failure_text() const override { return kLinuxWindowFailedText; }
        GtkWebViewConfig config;
        WindowHarness& harness;
    };

    GtkDisplay& display_ = GtkDisplay::get();

  public:
    FakeApp fakes;
    RecordingOpener opener;
    RecordingErrorBox errors;
    std::vector<std::string> requests;  // every page request, in arrival order
    Clock::time_point shown_at;
    std::optional<Clock::time_point> first_get_state_at;
    GlibPageQueue queue{[this](const std::string& text) {
        requests.push_back(text);
        if (!first_get_state_at && text.find("\"getState\"") != std::string::npos) {
            first_get_state_at = Clock::now();
        }
        dispatch(text, fakes.state, services);
    }};

  private:
    RecordingFactory factory_;
    GtkWebViewWindow* gtk_window_ = nullptr;

    PlatformQueries& platform_;

  public:
    MainWindow window{factory_, errors, queue};
    AppServices services{fakes.recorder,
                         fakes.shell,
                         fakes.hotkey,
                         fakes.startup,
                         platform_,
                         window,
                         fakes.exports,
                         queue,
                         fakes.clips_folder,
                         fakes.services.settings_file,
                         fakes.services.log_file};
};

}  // namespace glintora::test
