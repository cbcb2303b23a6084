// page_host: the window's native side without the window, for the browser
// tests of the embedded page. It runs the real dispatcher and commands with a
// real settings file and clips folder, and serves the page's files and the
// clip media with the real protocol handlers over HTTP on the loopback
// interface:
//   http://app.localhost:PORT/   the "app" protocol (the page)
//   http://clip.localhost:PORT/  the "clip" protocol (clips and per-source audio)
// Only the recorder, the devices, the shell and the exports are scripted.
//
// The test drives it over stdin and stdout, one JSON object per line:
//   in:  {"page": TEXT}         a message the page posted (window.ipc)
//        {"ctl": NAME, ...}     a scripting command (see run_control)
//   out: {"port": N}            once, when the server listens
//        {"script": TEXT}       a script the page must run (replies, events)
//        {"seq": N, "data": X}  the answer to a scripting command with "seq"
// The host ends when stdin closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/utf8_text.h"
#include "page/app_services.h"
#include "page/app_state.h"
#include "page/asset_protocol.h"
#include "page/clip_protocol.h"
#include "page/page_commands.h"
#include "saving/filename.h"
#include "saving/settings.h"
#include "shell/drawn_icon.h"

#if GLINTORA_PAGE_HOST_EXPORTS
#include "export/export_thread.h"
#include "export/poster_maker.h"
#endif

namespace glintora::page_host {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Held for the whole write and flush of a line, so output from two threads can't mix within one
// JSON line.
std::mutex out_mutex;

// Dumps without indentation, and JSON escapes newlines inside strings, so each object stays on one
// line. The replace handler swaps invalid UTF-8 for U+FFFD where the default would throw. The
// flush matters because stdout to a pipe is block-buffered and the test would otherwise wait for a
// line still held here.
void write_line(const json& line) {
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The main thread's work queue: page requests, scripting commands and
// export notifications, run one at a time in arrival order.
class MainQueue : public MainThreadQueue {
  public:
    // Callable from any thread. The lock is released before the notify, so the woken thread
    // doesn't run straight into a held mutex.
    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }
    // Nothing when the queue is closed and empty.
    std::function<void()> pop() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a push or close that came before the wait
        // began.
        ready_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
        // Closed counts only once the queue is drained: with two tasks left at close(), pop()
        // hands out both and then an empty function, which tests false and ends the loop in run().
        if (tasks_.empty()) {
            return {};
        }
        // The task is moved out and runs after the lock is gone, so it may itself push to this
        // queue without a deadlock.
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        // One wake-up is enough because a single thread, the one in run(), waits in pop().
        ready_.notify_one();
    }
    bool post_page_request(std::string text) override;

    // Must be set before the first page request is run, since calling an empty std::function
    // throws. run() sets it before it starts the stdin thread.
    std::function<void(std::string)> on_request;

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

// Only queues the text. on_request is looked up when the task runs, on the main thread, and the
// result is true because push() doesn't refuse work, even after close().
bool MainQueue::post_page_request(std::string text) {
    push([this, text = std::move(text)] { on_request(text); });
    return true;
}

// A recorder without capture: apply_scripting sets its answers, and the counters are read back by
// the "calls" command. It has no lock because scripting and page requests run on the same thread.
struct ScriptedRecorder : RecorderControl {
    bool is_running = true;
    std::string status = "Recording Display 1 at 60 fps (H.264)";
    std::vector<float> levels;  // returned by the next read, then zeroed
    bool hold_levels = false;   // every read returns `levels`
    int restarts = 0;
    int volume_updates = 0;
    int saves = 0;
    fs::path save_from;  // a clip copied into the clips folder by save()
    // Called by save() after a successful copy, and may be empty. run() makes it post "clipSaved"
    // to the page.
    std::function<void()> on_saved;

    std::uint32_t buffered = 0;  // seconds a save would hold
    double sustained = 0;        // frames a second while dropping
    bool running() const override { return is_running; }
    double sustained_fps() const override { return sustained; }
    std::uint32_t buffered_seconds() const override { return is_running ? buffered : 0; }
    std::uint32_t previous_replay = 0;  // seconds of a replay from before a crash
    int previous_saves = 0;
    std::uint32_t previous_replay_seconds() const override {
        return is_running ? previous_replay : 0;
    }
    // Uses up the offered replay. With previous_replay at 30, the first call counts one save and
    // sets it to 0, and a second call changes nothing.
    void save_previous_replay(const Config&) override {
        if (previous_replay > 0) {
            ++previous_saves;
            previous_replay = 0;
        }
    }
    // Also brings a stopped recorder back, so a test that scripted "running" as false sees it
    // running after a restart.
    void restart(const Config&) override {
        ++restarts;
        is_running = true;
    }
    void set_volumes(const Config&) override { ++volume_updates; }
    std::vector<float> read_levels() override {
        if (!is_running) {
            return {};
        }
        // Hands out the peaks and zeroes them in place, so the next read has the same number of
        // entries: {0.5, 0.2} is followed by {0, 0}. A read while stopped returns an empty list
        // and leaves the stored levels alone.
        auto peaks = levels;
        if (!hold_levels) {
            std::fill(levels.begin(), levels.end(), 0.0f);
        }
        return peaks;
    }
    std::string status_text() const override { return is_running ? status : std::string(); }
    // The requested length is ignored. The call goes through save() and so adds to the same
    // `saves` count.
    void save_last(const Config& config, std::uint32_t) override { save(config); }
    void mark_moment() override {}
    std::vector<SourceCondition> conditions;  // each source's, in settings order
    std::vector<SourceCondition> source_conditions() const override {
        return is_running ? conditions : std::vector<SourceCondition>{};
    }
    void save(const Config& config) override {
        if (!is_running) {
            return;
        }
        // Counted before save_from is checked, so a test can count saves without supplying a clip.
        // A save while stopped isn't counted.
        ++saves;
        if (save_from.empty()) {
            return;
        }
        const fs::path folder = clips_dir(config);
        std::error_code error;
        fs::create_directories(folder, error);
        const fs::path target = unique_clip_path(folder, clip_base_name(local_time_now()));
        // copy_file without options fails if the target exists. Any failure lands in `error`, and
        // then on_saved isn't called, so the page hears of a clip only when the file is there.
        fs::copy_file(save_from, target, error);
        if (!error && on_saved) {
            on_saved();
        }
    }
};

// Each file or folder action is logged in `calls` before its outcome is decided, so the scripted
// failures show up there too.
struct ScriptedShell : ShellActions {
    fs::path trash;  // "deleted" clips are moved here
    int trash_code = 0;
    std::string open_error;
    std::optional<std::string> picked;
    // Grows for the life of the host. The "calls" command returns a copy and doesn't clear it, so
    // a test compares with an earlier answer.
    json calls = json::array();

    Status show_in_folder(const fs::path& file) override {
        calls.push_back({{"op", "showInFolder"}, {"path", utf8_from_path_lossy(file)}});
        return opened();
    }
    // Goes through move_to_trash, so it is logged as "trash", and any nonzero code becomes an
    // Error.
    Status recycle(const fs::path& path) override {
        if (move_to_trash(path) != 0) {
            return Error{"the clips folder has no trash"};
        }
        return {};
    }
    int move_to_trash(const fs::path& file) override {
        calls.push_back({{"op", "trash"}, {"path", utf8_from_path_lossy(file)}});
        // A scripted code is returned before anything is touched, so the clip stays in place as
        // after a real refusal.
        if (trash_code != 0) {
            return trash_code;
        }
        std::error_code error;
        fs::create_directories(trash, error);
        // Overwrites the error from create_directories, so the rename alone decides the result: if
        // the folder couldn't be made, the rename fails and the method returns 2. A rename works
        // only within one filesystem.
        fs::rename(file, trash / file.filename(), error);
        return error ? 2 : 0;
    }
    Status open_folder(const fs::path& folder) override {
        calls.push_back({{"op", "openFolder"}, {"path", utf8_from_path_lossy(folder)}});
        return opened();
    }
    Status open_text_file(const fs::path& file) override {
        calls.push_back({{"op", "openTextFile"}, {"path", utf8_from_path_lossy(file)}});
        return opened();
    }
    // Scripted like a desktop without a handler: open_error names the reason.
    Status opened() const {
        if (open_error.empty()) {
            return {};
        }
        return Error{open_error};
    }
    std::optional<std::string> pick_folder(const fs::path& start) override {
        calls.push_back({{"op", "pickFolder"}, {"path", utf8_from_path_lossy(start)}});
        // The answer stays until the next "pickFolder" key. An empty optional stands for no folder
        // chosen.
        return picked;
    }
    void refresh_tray_tip(const Config&, const std::vector<DesktopShortcut>&) override {}
};

struct ScriptedHotkey : HotkeyRegistrar {
    std::vector<std::string> taken;  // texts another program holds
    std::vector<std::string> registered;
    // Logs the text even when it is refused. The match is exact: with "F9" in `taken`, "F9" fails
    // while "f9" succeeds.
    bool register_hotkey(const std::string& text) override {
        registered.push_back(text);
        return std::find(taken.begin(), taken.end(), text) == taken.end();
    }
    void register_extra_hotkeys(const Config&) override {}
    void bind_desktop_shortcuts(const Config&) override {}
};

// The startup entry is just a flag, written by the page's commands or the "startup" key and
// reported by "calls".
struct ScriptedStartup : StartupEntry {
    bool on = false;
    bool exists() override { return on; }
    void set(bool value) override { on = value; }
};

struct ScriptedPlatform : PlatformQueries {
    std::vector<AudioDevice> devices;
    std::vector<MonitorRect> screens;
    std::vector<AudioDevice> audio_devices() override { return devices; }
    ApplicationChoices applications;
    ApplicationChoices audio_applications() override { return applications; }
    // Icon "drawn": the program's own icon; six hex digits: a rounded
    // square of that colour; anything else: none, as a theme without it.
    std::optional<BgraImage> application_icon(const AudioApplication& app,
                                              std::uint32_t pixels) override {
        BgraImage image{pixels, pixels, {}};
        if (app.icon == "drawn") {
            image.pixels = drawn_icon_bgra(static_cast<int>(pixels));
            return image;
        }
        // With six characters, all hex digits, std::stoul can't throw and the value fits in 24
        // bits.
        if (app.icon.size() != 6 ||
            app.icon.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        // The text reads red, green, blue, while the image stores blue first: "3366CC" gives the
        // bytes CC, 66, 33 and then alpha.
        const unsigned long rgb = std::stoul(app.icon, nullptr, 16);
        // Widened to size_t before multiplying, so large sizes don't wrap at 32 bits. Four bytes
        // per pixel.
        image.pixels.assign(std::size_t{pixels} * pixels * 4, 0);
        const double radius = pixels / 5.0;
        for (std::uint32_t y = 0; y < pixels; ++y) {
            for (std::uint32_t x = 0; x < pixels; ++x) {
                // How far the pixel's centre lies past the straight part of the square, towards
                // the nearer side, and zero in the middle. At 20 pixels the radius is 4, so x = 0
                // and x = 19 both give 3.5 and x = 10 gives 0.
                const double dx = std::max({0.0, radius - x - 0.5, x + 0.5 - (pixels - radius)});
                const double dy = std::max({0.0, radius - y - 0.5, y + 0.5 - (pixels - radius)});
                // Signed distance from the rounded outline, negative inside. At 20 pixels the
                // corner (0, 0) gives hypot(3.5, 3.5) - 4, about 0.95, while (0, 10) gives -0.5.
                const double outside = std::hypot(dx, dy) - radius;
                std::uint8_t* p = &image.pixels[(std::size_t{y} * pixels + x) * 4];
                p[0] = static_cast<std::uint8_t>(rgb & 0xFF);
                p[1] = static_cast<std::uint8_t>(rgb >> 8 & 0xFF);
                p[2] = static_cast<std::uint8_t>(rgb >> 16 & 0xFF);
                // Alpha falls from full to none over one pixel across the outline, which smooths
                // the corners: -0.5 gives 255, 0.95 gives 0, and pixel (1, 0) at 20 pixels, about
                // 0.30 outside, gives 50. The colour bytes aren't multiplied by alpha.
                p[3] = static_cast<std::uint8_t>(std::clamp(0.5 - outside, 0.0, 1.0) * 255);
            }
        }
        return image;
    }
    std::vector<MonitorRect> monitors() override { return screens; }
    bool x11_only = false;
    bool hotkey_only_in_x11_programs() override { return x11_only; }
    std::vector<std::uint32_t> x11_only_lengths;
    std::vector<std::uint32_t> save_lengths_only_in_x11_programs() override {
        return x11_only_lengths;
    }
    std::vector<DesktopShortcut> desktop_triggers;
    std::vector<DesktopShortcut> desktop_shortcut_triggers() override { return desktop_triggers; }
};

// Scripts aren't run here. Each becomes a "script" line, in the order of the calls, and the test
// runs it in its browser page.
struct StdoutPage : PageWindow {
    void run_script(std::string script) override { write_line({{"script", std::move(script)}}); }
};

// Records export jobs and hands them to the real export thread when the
// program's export job is built in; otherwise the test reports their
// progress and outcome.
struct ScriptedExports : ExportStarter {
    json jobs = json::array();
    // Not owned. It points at a local of run(), which stays alive because run() ends the process
    // without returning once the host is up. Null means that jobs are only recorded.
    ExportStarter* real = nullptr;
    Status start_export(ExportJob job) override {
        // Stays JSON null for a job without a crop, so a test can tell that from a crop of the
        // full frame.
        json crop = nullptr;
        if (job.crop) {
            crop = {{"x", job.crop->x}, {"y", job.crop->y}, {"w", job.crop->w}, {"h", job.crop->h}};
        }
        // Recorded before the hand-over below, which moves the job away.
        jobs.push_back({{"source", utf8_from_path_lossy(job.source)},
                        {"start", job.start},
                        {"end", job.end},
                        {"crop", crop},
                        {"outName", job.output_name ? json(*job.output_name) : json(nullptr)},
                        {"volumes", job.volumes},
                        {"id", job.request_id}});
        if (real) {
            return real->start_export(std::move(job));
        }
        // Reports a started export though nothing runs. The test finishes it with "exportDone",
        // using the "id" recorded here.
        return {};
    }
};

// Every request the clip protocol answered, for the tests that count them.
struct MediaLog {
    // Connection threads add while the main thread takes.
    std::mutex mutex;
    json requests = json::array();
    void add(const std::string& path, const std::string& range, int status) {
        std::lock_guard lock(mutex);
        requests.push_back({{"path", path}, {"range", range}, {"status", status}});
    }
    json take() {
        std::lock_guard lock(mutex);
        // Returns the list and empties it under one lock, so a request is reported exactly once
        // even if others arrive meanwhile.
        return std::exchange(requests, json::array());
    }
};

// ------------------------------------------------------------------ HTTP

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            // Clients go by the number, so a status without a phrase here still gets a well-formed
            // status line.
            return "Status";
    }
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return where SIGPIPE would end the whole host. A size of zero succeeds without sending.
bool send_all(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Changes only A to Z, so the result doesn't depend on the locale and UTF-8 bytes pass through.
// Used because HTTP header names and host names ignore case.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Answers each connection on its own thread. The threads share `clips` and `media_log` by
// reference, so both must outlive them.
struct HttpServer {
    ClipsFolder& clips;
    MediaLog& media_log;
    int listener = -1;

    // One connection: requests answered in turn until the peer closes.
    void serve_connection(int socket) {
        // Lives across requests: bytes received past one header block are the start of the next
        // request and must be kept.
        std::string buffer;
        char chunk[8192];
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                // A header block still unfinished past 64 KiB ends the connection, so the buffer
                // can't grow without limit.
                if (buffer.size() > 65536) {
                    ::close(socket);
                    return;
                }
                const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
                // Zero means the peer closed, negative an error. Both end the connection.
                if (got <= 0) {
                    ::close(socket);
                    return;
                }
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
            const std::string head = buffer.substr(0, end);
            // The 4 covers the blank line's "\r\n\r\n", which `head` leaves out.
            buffer.erase(0, end + 4);

            ProtocolRequest request;
            std::string method;
            std::string host;
            std::size_t line_start = 0;
            bool first = true;
            // The last line has no "\r\n" in `head`, so its end is set to the size and the next
            // start falls past it. For "GET / HTTP/1.1\r\nHost: x" the lines span 0 to 14 and 16
            // to 23, and the start 25 ends the loop.
            while (line_start <= head.size()) {
                std::size_t line_end = head.find("\r\n", line_start);
                if (line_end == std::string::npos) {
                    line_end = head.size();
                }
                const std::string line = head.substr(line_start, line_end - line_start);
                line_start = line_end + 2;
                if (first) {
                    first = false;
                    // For "GET /a.js HTTP/1.1" the spaces are at 3 and 9, so the path is the 5
                    // characters from 4, "/a.js". It is passed on as sent, with any query and
                    // percent escapes.
                    const auto space1 = line.find(' ');
                    const auto space2 = line.find(' ', space1 + 1);
                    method = line.substr(0, space1);
                    request.path = line.substr(space1 + 1, space2 - space1 - 1);
                    continue;
                }
                // Splits at the first colon, so "Host: app.localhost:8080" keeps its port in the
                // value.
                const auto colon = line.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                std::string name = line.substr(0, colon);
                std::string value = line.substr(colon + 1);
                // For a value of blanks alone the search gives npos, and the erase then empties
                // the string.
                value.erase(0, value.find_first_not_of(" \t"));
                // Must come before the push below, which moves name and value away.
                if (ascii_lower(name) == "host") {
                    host = ascii_lower(value);
                }
                request.headers.push_back({std::move(name), std::move(value)});
            }

            ProtocolResponse response;
            // A prefix match, since the header also carries the port, which changes from run to
            // run.
            if (host.starts_with("app.localhost")) {
                response = serve_asset(request);
            } else if (host.starts_with("clip.localhost")) {
                // A request without a Range header is logged with an empty string.
                const std::string range(request.header("range").value_or(""));
                const std::string path = request.path;
                // Turns the callback into a plain wait. The callback refers to this local promise,
                // which stays alive because get() blocks until the answer is set. It must be
                // called exactly once: a second set_value throws, and without a call this
                // connection would wait for good.
                std::promise<ProtocolResponse> answered;
                auto ready = answered.get_future();
                serve_clip_media(
                    request, [&answered](ProtocolResponse r) { answered.set_value(std::move(r)); },
                    clips);
                response = ready.get();
                // Logged before the response is sent, so a test that has seen the reply will find
                // the request in the log.
                media_log.add(path, range, response.status);
            } else {
                response = text_response(404, "not found");
            }

            std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                              reason_phrase(response.status) + "\r\n";
            // The connection stays open after a response, so the client needs a length to know
            // where the body ends. One is added only if the handler set none, which avoids two
            // conflicting headers.
            bool has_length = false;
            for (const auto& header : response.headers) {
                out += header.name + ": " + header.value + "\r\n";
                has_length = has_length || ascii_lower(header.name) == "content-length";
            }
            const auto body = response.body();
            if (!has_length) {
                out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            }
            out += "\r\n";
            // A HEAD request gets the same headers, the body's length included, but no body bytes.
            if (!send_all(socket, out.data(), out.size()) ||
                (method != "HEAD" &&
                 !send_all(socket, reinterpret_cast<const char*>(body.data()), body.size()))) {
                ::close(socket);
                return;
            }
        }
    }

    // Returns the port in host byte order, or -1 if no socket could be opened, bound or set to
    // listen.
    int listen_on_loopback() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one, so several hosts can run at once. getsockname
        // below reads which one it was.
        address.sin_port = 0;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 64) != 0) {
            return -1;
        }
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void accept_forever() {
        for (;;) {
            const int socket = ::accept(listener, nullptr, nullptr);
            if (socket < 0) {
                continue;
            }
            // One thread per connection, because serve_connection blocks in recv between requests
            // and a browser opens several at once. The threads are detached and not joined at the
            // end.
            std::thread([this, socket] { serve_connection(socket); }).detach();
        }
    }
};

// ------------------------------------------------------------- the host

struct Host {
    // Declared first because members are initialised in declaration order and the paths in
    // `services` are built from it.
    fs::path root;
    ScriptedRecorder recorder;
    ScriptedShell shell;
    ScriptedHotkey hotkey;
    ScriptedStartup startup;
    ScriptedPlatform platform;
    StdoutPage page;
    ScriptedExports exports;
    MainQueue main_queue;
    ClipsFolder clips_folder;
    // Built from the members above, so they must stay declared before it.
    AppServices services{recorder,
                         shell,
                         hotkey,
                         startup,
                         platform,
                         page,
                         exports,
                         main_queue,
                         clips_folder,
                         root / "settings" / "config.toml",
                         root / "settings" / "glintora.log"};
    // Used without a lock: run() fills it before its loop starts, and after that dispatch,
    // export_notify and run_control reach it from main-queue tasks.
    AppState state;

    explicit Host(fs::path folder) : root(std::move(folder)) {}

    // Serves both the scripting file at start and the "set" command. A key that is absent leaves
    // its setting as it was, while a list that is present replaces the old one as a whole.
    void apply_scripting(const json& in) {
        if (in.contains("status"))
            recorder.status = in["status"].get<std::string>();
        if (in.contains("running"))
            recorder.is_running = in["running"].get<bool>();
        if (in.contains("sustainedFps"))
            recorder.sustained = in["sustainedFps"].get<double>();
        if (in.contains("levels"))
            recorder.levels = in["levels"].get<std::vector<float>>();
        if (in.contains("sources")) {
            // [{"state": "unavailable"|"waiting"|"recording", "reason": "..."}]
            recorder.conditions.clear();
            for (const auto& s : in["sources"]) {
                // Any name other than "unavailable" or "waiting", or none at all, counts as
                // recording.
                const std::string named = s.value("state", "recording");
                recorder.conditions.push_back({named == "unavailable" ? SourceState::Unavailable
                                               : named == "waiting"   ? SourceState::Waiting
                                                                      : SourceState::Recording,
                                               s.value("reason", "")});
            }
        }
        if (in.contains("applications")) {
            // {"offered": bool, "except": bool, "list": [{"identity", "name", "icon"}]}
            const auto& a = in["applications"];
            // Unlike the top-level keys, a missing field here resets to false or to an empty list.
            platform.applications.offered = a.value("offered", false);
            platform.applications.except = a.value("except", false);
            platform.applications.applications.clear();
            for (const auto& app : a.value("list", json::array())) {
                platform.applications.applications.push_back(
                    {app.value("identity", ""), app.value("name", ""), app.value("icon", "")});
            }
        }
        if (in.contains("holdLevels"))
            recorder.hold_levels = in["holdLevels"].get<bool>();
        if (in.contains("saveFrom"))
            recorder.save_from = path_from_utf8_lossy(in["saveFrom"].get<std::string>());
        if (in.contains("devices")) {
            platform.devices.clear();
            for (const auto& d : in["devices"]) {
                platform.devices.push_back(
                    {d.value("id", ""), d.value("name", ""), d.value("isOutput", false)});
            }
        }
        if (in.contains("monitors")) {
            platform.screens.clear();
            for (const auto& m : in["monitors"]) {
                // Read by position in MonitorRect's field order. An entry must have four numbers,
                // as operator[] on a const array doesn't check the bounds.
                platform.screens.push_back({m[0].get<std::int32_t>(), m[1].get<std::int32_t>(),
                                            m[2].get<std::int32_t>(), m[3].get<std::int32_t>()});
            }
        }
        if (in.contains("startup"))
            startup.on = in["startup"].get<bool>();
        if (in.contains("hotkeyTaken"))
            hotkey.taken = in["hotkeyTaken"].get<std::vector<std::string>>();
        // Goes straight into the program's state, where the other keys set up the fakes.
        if (in.contains("hotkeyOk"))
            state.hotkey_ok = in["hotkeyOk"].get<bool>();
        if (in.contains("pickFolder")) {
            const auto& picked = in["pickFolder"];
            // Null, or anything else that isn't a string, clears the choice.
            shell.picked =
                picked.is_string() ? std::optional(picked.get<std::string>()) : std::nullopt;
        }
        if (in.contains("trashCode"))
            shell.trash_code = in["trashCode"].get<int>();
        if (in.contains("openError"))
            shell.open_error = in["openError"].get<std::string>();
        if (in.contains("hotkeyX11Only"))
            platform.x11_only = in["hotkeyX11Only"].get<bool>();
        if (in.contains("saveLengthsX11Only"))
            platform.x11_only_lengths = in["saveLengthsX11Only"].get<std::vector<std::uint32_t>>();
        if (in.contains("desktopShortcuts")) {
            // [[id, description, trigger], ...]
            platform.desktop_triggers.clear();
            for (const auto& bound : in["desktopShortcuts"]) {
                platform.desktop_triggers.push_back({bound.at(0).get<std::string>(),
                                                     bound.at(1).get<std::string>(),
                                                     bound.at(2).get<std::string>()});
            }
        }
        if (in.contains("buffered"))
            recorder.buffered = in["buffered"].get<std::uint32_t>();
        if (in.contains("previousReplay"))
            recorder.previous_replay = in["previousReplay"].get<std::uint32_t>();
    }

    // The scripting commands:
    //   set       apply the keys of apply_scripting
    //   event     send "message" to the page as the native side would
    //   calls     what the shell, recorder, hotkey and exports were asked to do
    //   media     the clip-protocol requests since the last "media"
    //   exportProgress {value} / exportDone {id, name [note] | error}
    //   config    the settings file as saved, parsed
    json run_control(const json& in, MediaLog& media_log) {
        // Runs as a main-queue task, so it sees the effects of each page message that came before
        // it on stdin. The result is sent back when the command has a "seq", and is null for
        // commands without data.
        const std::string name = in.value("ctl", "");
        if (name == "set") {
            apply_scripting(in);
            return nullptr;
        }
        if (name == "event") {
            // "message" must be present, as operator[] on a const object doesn't create or check
            // the key.
            post_to_page(in["message"], services);
            return nullptr;
        }
        if (name == "calls") {
            // The counts and lists run from the start of the host and aren't reset by reading
            // them.
            return {{"shell", shell.calls},
                    {"restarts", recorder.restarts},
                    {"volumeUpdates", recorder.volume_updates},
                    {"saves", recorder.saves},
                    {"previousSaves", recorder.previous_saves},
                    {"hotkeys", hotkey.registered},
                    {"startup", startup.on},
                    {"exports", exports.jobs},
                    {"realExport", exports.real != nullptr}};
        }
        if (name == "media") {
            return media_log.take();
        }
        if (name == "exportProgress") {
            export_notify(ExportProgress{in.value("value", 0.0f)}, state, services);
            return nullptr;
        }
        if (name == "exportDone") {
            // The empty Error is a placeholder that one of the two branches replaces. {"id": 3,
            // "name": "a.mp4"} gives the output "a.mp4" with an empty note, and {"id": 3} alone
            // gives the error "failed".
            ExportOutcome outcome{in.value("id", std::uint64_t{0}), Error{""}, {}};
            if (in.contains("name")) {
                outcome.output = in["name"].get<std::string>();
                outcome.note = in.value("note", std::string());
            } else {
                outcome.output = Error{in.value("error", std::string("failed"))};
            }
            export_notify(outcome, state, services);
            return nullptr;
        }
        if (name == "config") {
            // Read from disk and not from state.config, so a test sees what was really saved.
            return config_to_json(load_config(services.settings_file));
        }
        // Answered as data, so a misspelt command with a "seq" shows up in the test.
        return {{"error", "unknown control " + name}};
    }
};

// Returns 2 for missing arguments or a bad config and 1 if the server can't listen. Past that
// point it leaves through _Exit, which the detached threads rely on, as they hold references to
// its locals.
int run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_host ROOT [SCRIPTING.json]\n");
        return 2;
    }
    Host host(path_from_utf8_lossy(argv[1]));
    // Must come before the log is opened and the settings are saved, since both go into this
    // folder.
    fs::create_directories(host.root / "settings");
    open_log_in(host.root / "settings");
    host.shell.trash = host.root / "trash";

    // Stays an empty object without a scripting file, so the lookups below fall back to their
    // defaults.
    json scripting = json::object();
    if (argc > 2) {
        std::ifstream file(argv[2]);
        scripting = json::parse(file);
    }
    // The settings as the program would load them: the given record saved to
    // the settings file first, then read back through the real loader.
    auto config = config_from_json(scripting.value("config", json::object()));
    if (!config) {
        std::fprintf(stderr, "page_host: bad config: %s\n", config.message().c_str());
        return 2;
    }
    // Keeps clips inside ROOT when the config names no folder, next to "trash", where
    // move_to_trash renames them to.
    if (config->output_dir.empty()) {
        config->output_dir = utf8_from_path_lossy(host.root / "clips");
    }
    (void)save_config(normalise(*config), host.services.settings_file);
    host.state.config = load_config(host.services.settings_file);
    // Set before the server starts, so the first clip request already finds the folder.
    host.clips_folder.set(clips_dir(host.state.config));
    host.apply_scripting(scripting);
    host.recorder.on_saved = [&host] { post_to_page({{"type", "clipSaved"}}, host.services); };

#if GLINTORA_PAGE_HOST_EXPORTS
    // The program's export job on its own thread, reporting to the main queue.
    struct QueuePoster : ExportNotificationPoster {
        Host& host;
        explicit QueuePoster(Host& h) : host(h) {}
        bool post(std::unique_ptr<ExportNotification> notification) override {
            // std::function needs a copyable callable, and a lambda holding a unique_ptr isn't
            // one, so ownership moves to a shared_ptr.
            std::shared_ptr<ExportNotification> owned = std::move(notification);
            // Carries the notification over to the main thread, where the state may be used
            // without a lock.
            host.main_queue.push(
                [this, owned] { export_notify(*owned, host.state, host.services); });
            return true;
        }
    };
    ExportThreadStarter real_exports(std::make_shared<QueuePoster>(host));
    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    // With "realExport" false, jobs are only recorded even though the export thread is built in,
    // and the test reports their outcome.
    if (scripting.value("realExport", true)) {
        host.exports.real = &real_exports;
    }
#endif

    MediaLog media_log;
    HttpServer server{host.clips_folder, media_log};
    const int port = server.listen_on_loopback();
    if (port < 0) {
        std::perror("page_host: listen");
        return 1;
    }
    std::thread([&server] { server.accept_forever(); }).detach();

    // Set before the stdin thread starts, so no request can find it empty.
    host.main_queue.on_request = [&host](const std::string& text) {
        dispatch(text, host.state, host.services);
    };
    std::thread([&host, &media_log] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // With exceptions turned off, a malformed line gives a discarded value, which isn't an
            // object and is skipped below.
            auto in = json::parse(line, nullptr, false);
            if (!in.is_object()) {
                continue;
            }
            if (in.contains("page") && in["page"].is_string()) {
                (void)host.main_queue.post_page_request(in["page"].get<std::string>());
            } else if (in.contains("ctl")) {
                // `in` is captured by copy because the task runs after this pass of the loop may
                // have ended.
                host.main_queue.push([&host, &media_log, in] {
                    json data = host.run_control(in, media_log);
                    // The "seq" value is echoed as it came, and a command without one runs without
                    // an answer.
                    if (in.contains("seq")) {
                        write_line({{"seq", in["seq"]}, {"data", std::move(data)}});
                    }
                });
            }
        }
        // End of input. Tasks already queued still run before pop() returns an empty function.
        host.main_queue.close();
    }).detach();

    // Written once the socket is listening, so the test can connect as soon as it reads the port.
    // A connection made before the accept thread runs waits in the backlog.
    write_line({{"port", port}});
    while (auto task = host.main_queue.pop()) {
        task();
    }
    // std::_Exit doesn't flush stdio buffers, so anything still held has to go out here.
    std::fflush(stdout);
    // Connection threads may still be blocked in recv: end without unwinding.
    std::_Exit(0);
}

}  // namespace
}  // namespace glintora::page_host

int main(int argc, char** argv) {
    return glintora::page_host::run(argc, argv);
}
