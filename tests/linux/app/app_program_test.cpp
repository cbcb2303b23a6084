// The real program under a private Xvfb, session bus and PulseAudio
// daemon: start-up, hand-over from a second start, --save-replay, the
// hotkey pressed through XTest, notifications and the tray menu read over
// D-Bus, and the exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/unicode_text.h"
#include "linux/media_commands.h"
#include "linux/recorder_fixture.h"
#include "saving/settings.h"
#include "support/child_process.h"
#include "support/desktop_bus.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace glintora {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Whether a mapped top-level window titled `title` is on `display` (no
// window manager runs there, so top-level windows are the root's children).
bool shows_window_titled(const std::string& display, const std::string& title) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    // A window listed by the query may be gone by the time its name is
    // asked for; Xlib's default handler would end the test process on that
    // error, so errors only mean "not this window" here.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool found = false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(x, children[i], &name) != 0 && name != nullptr) {
                found = title == name && XGetWindowAttributes(x, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable;
                XFree(name);
            }
        }
        XFree(children);
    }
    XSync(x, False);
    XCloseDisplay(x);
    XSetErrorHandler(previous);
    return found;
}

class Program : public ::testing::Test {
  protected:
    explicit Program(int screen_width = 320, int screen_height = 240)
        : xvfb_(screen_width, screen_height) {
        for (const char* folder : {"appdata/Glintora", "home", "run", "config", "clips"}) {
            std::filesystem::create_directories(dir_ / folder);
        }
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        config_.clip_seconds = 10;
        config_.fps = 30;
        config_.bitrate_kbps = 2000;
        config_.output_dir = path_to_utf8(clips());
    }

    void write_settings() {
        ASSERT_TRUE(save_config(config_, dir_ / "appdata/Glintora/config.toml"));
    }

    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),
                "APPDATA=" + (dir_ / "appdata").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "DISPLAY=" + xvfb_.display(),
                "PULSE_SERVER=" + pulse_.server(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                // GTK keeps caches for the life of the process.
                "ASAN_OPTIONS=detect_leaks=0", "UBSAN_OPTIONS=print_stacktrace=1"};
    }

    ChildProcess start(std::vector<std::string> args, const std::string& output = "") {
        args.insert(args.begin(), GLINTORA_BINARY_DIR "/src/glintora");
        return ChildProcess(args, environment(), -1,
                            output.empty() ? (dir_ / "program.out").string() : output);
    }

    // Starts the running instance and waits until it records and shows its icon.
    void start_instance(std::vector<std::string> args = {"--background"}) {
        program_ = start(std::move(args));
        ASSERT_TRUE(
            test::wait_until([&] { return log().find("video: first") != std::string::npos; }, 60s))
            << log();
        ASSERT_TRUE(test::wait_until([&] { return !services_.tray_items().empty(); }, 20s));
    }

    // Runs a second start to its end; its exit status.
    int run_second(std::vector<std::string> args, const std::string& output = "") {
        ChildProcess second = start(std::move(args), output);
        return second.wait_for_exit(30s);
    }

    std::string log() const { return test::read_file(dir_ / "appdata/Glintora/glintora.log"); }
    // What the programs wrote to their standard output and error (sanitizer reports).
    std::string output() const { return test::read_file(dir_ / "program.out"); }
    std::filesystem::path clips() const { return dir_ / "clips"; }

    std::vector<std::filesystem::path> clip_files() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(clips())) {
            if (entry.path().extension() == ".mp4") {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // ffprobe reads the clip and finds its video and audio streams.
    static void expect_playable(const std::filesystem::path& clip) {
        const auto probe =
            test::run_command("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                              test::quoted(clip.string()));
        EXPECT_EQ(probe.exit_code, 0) << probe.output;
        EXPECT_NE(probe.output.find("video"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("audio"), std::string::npos) << probe.output;
    }

    std::optional<std::int32_t> tray_entry(const std::string& label) {
        for (const auto& entry : services_.tray_menu()) {
            if (entry.label == label) {
                return entry.id;
            }
        }
        return std::nullopt;
    }

    test::TempDir dir_;
    test::Xvfb xvfb_;
    test::PulseDaemon pulse_;
    test::SessionBus bus_;
    test::DesktopServices services_{bus_.address()};
    Config config_;
    ChildProcess program_;
};

TEST_F(Program, HandsOverSavesOnRequestShowsTheMenuAndExitsFromIt) {
    write_settings();
    start_instance();
    EXPECT_FALSE(shows_window_titled(xvfb_.display(), "Glintora"));  // --background

    // A typo in a shortcut is refused with the usage and status 2, and
    // hands nothing over.
    const auto refused = (dir_ / "refused.out").string();
    EXPECT_EQ(run_second({"--background", "--bogus"}, refused), 2);
    EXPECT_NE(test::read_file(refused).find("glintora: unknown option '--bogus'\nUsage: glintora "),
              std::string::npos)
        << test::read_file(refused);
    EXPECT_EQ(log().find("bogus"), std::string::npos) << log();

    // A second start hands "show" over and ends; its line in the running
    // instance's log says so and does not read like a restart.
    EXPECT_EQ(run_second({}), 0);
    EXPECT_EQ(count_of(log(), "] Glintora 0.4.3 starting\n"), 1u) << log();
    EXPECT_EQ(count_of(log(),
                       "] Glintora 0.4.3 started again: handing \"show\" to the running "
                       "instance\n"),
              1u)
        << log();
    // ... and the running instance shows its main window.
    EXPECT_TRUE(
        test::wait_until([&] { return shows_window_titled(xvfb_.display(), "Glintora"); }, 20s))
        << log();

    // --save-replay saves a clip as the hotkey would.
    EXPECT_EQ(run_second({"--save-replay"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return services_.notices().size() == 1; }, 20s)) << log();
    const auto files = clip_files();
    ASSERT_EQ(files.size(), 1u);
    expect_playable(files[0]);
    const auto notice = services_.notices()[0];
    EXPECT_EQ(notice.app_name, "Glintora");
    EXPECT_EQ(notice.title, "Clip saved");
    EXPECT_EQ(notice.text, path_to_utf8(files[0].filename()) + "\nClick to show in folder.");

    // Clicking it shows the clip in the file manager.
    services_.click_notice(notice.id);
    ASSERT_TRUE(test::wait_until([&] { return !services_.shown_items().empty(); }, 10s));
    char* uri = g_filename_to_uri(files[0].c_str(), nullptr, nullptr);
    EXPECT_EQ(services_.shown_items()[0], uri);
    g_free(uri);

    // The tray menu as the tray host reads it.
    EXPECT_TRUE(test::wait_until([&] { return !services_.tray_menu().empty(); }, 20s));
    std::vector<std::string> labels;
    std::vector<test::TrayMenuEntry> visible;
    for (const auto& entry : services_.tray_menu()) {
        if (entry.visible) {
            visible.push_back(entry);
            labels.push_back(entry.type == "separator" ? "---" : entry.label);
        }
    }
    ASSERT_EQ(labels.size(), 9u) << testing::PrintToString(labels);
    EXPECT_EQ(labels[0], "Save last 10s (Alt+F10)");
    EXPECT_EQ(labels[1], "Mark the moment");
    EXPECT_FALSE(labels[2].empty());  // the recorder's status line
    EXPECT_FALSE(visible[2].enabled);
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 3, labels.end()),
              (std::vector<std::string>{"---", "Open Glintora", "Open clips folder", "Settings",
                                        "---", "Exit"}));

    // "Save last" from the menu saves a second clip.
    services_.click_tray_entry(visible[0].id);
    ASSERT_TRUE(test::wait_until([&] { return services_.notices().size() == 2; }, 20s)) << log();
    EXPECT_EQ(clip_files().size(), 2u);

    // "Exit" ends the program cleanly.
    services_.click_tray_entry(visible[8].id);
    EXPECT_EQ(program_.wait_for_exit(30s), 0) << test::read_file(dir_ / "program.out");

    // With nothing running, --save-replay fails and starts nothing.
    const auto output = (dir_ / "second.out").string();
    EXPECT_EQ(run_second({"--save-replay"}, output), 1);
    EXPECT_NE(test::read_file(output).find("glintora: Glintora is not running"), std::string::npos);
    EXPECT_EQ(clip_files().size(), 2u);
}

// The stretches ffmpeg's freezedetect (picture) or silencedetect (sound)
// finds in `clip` that last longer than a second.
std::vector<std::string> dead_stretches(const std::filesystem::path& clip) {
    const auto run = test::run_command(
        "ffmpeg -hide_banner -nostats -i " + test::quoted(clip.string()) +
        " -vf freezedetect=n=0.001:d=1 -af silencedetect=n=-50dB:d=1 -f null - 2>&1");
    std::vector<std::string> found;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("freeze_duration") != std::string::npos ||
            line.find("silence_duration") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

double duration_seconds(const std::filesystem::path& clip) {
    const auto probe =
        test::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                          test::quoted(clip.string()));
    return std::atof(probe.output.c_str());
}

// A program stopped for 40 s (as a suspend stops it) and then continued:
// the clip holds no more than the replay length of recorded time (plus a
// keyframe interval) and no frozen or silent stretch over a second.
TEST_F(Program, AClipAfterThePausedProgramHoldsNoGap) {
    write_settings();
    // A picture that changes every frame and a tone that never stops: what
    // is frozen or silent in the clip is the program's doing.
    test::Painter painter(xvfb_.display(), [](std::int64_t t) {
        const auto level = static_cast<std::uint32_t>((t / 300'000) % 200 + 20);
        return (level << 16) | ((255 - level) << 8) | level;
    });
    test::TonePlayer tone(pulse_.server(), [](std::int64_t) { return 0.5; });
    start_instance();
    // Longer than the replay: the clip starts after the sound came up.
    std::this_thread::sleep_for(15s);
    ASSERT_EQ(::kill(program_.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(40s);
    ASSERT_EQ(::kill(program_.pid(), SIGCONT), 0);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(run_second({"--save-replay"}), 0) << log();
    const auto files = clip_files();
    ASSERT_EQ(files.size(), 1u);
    expect_playable(files[0]);
    const double seconds = duration_seconds(files[0]);
    EXPECT_LE(seconds, config_.clip_seconds + 2.2);
    EXPECT_GE(seconds, config_.clip_seconds - 0.5);  // recorded time before the pause fills it
    EXPECT_EQ(count_of(log(), "video: dropping frames"), 0u) << "a pause is no loss of frames";
    EXPECT_EQ(dead_stretches(files[0]), std::vector<std::string>{}) << log();
    EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\] recording paused for 4[0-1]\.\d s\n)")))
        << log();
}

// A clips folder on a small disk: a save that does not fit leaves no file,
// says so in plain words, and --save-replay exits 1; with room again the
// next save is a clean clip.
TEST_F(Program, ASaveOnAFullDiskLeavesNothingAndSaysSo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    const auto disk = dir_ / "small-disk";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    struct Unmount {
        std::filesystem::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{disk};
    config_.output_dir = path_to_utf8(disk / "clips");
    config_.bitrate_kbps = 8000;
    write_settings();
    test::Painter painter(xvfb_.display(), [](std::int64_t t) {
        return static_cast<std::uint32_t>((t / 100'000) * 2654435761u) & 0xFFFFFF;
    });
    start_instance();
    std::this_thread::sleep_for(11s);
    // One clip on a disk with room tells how much a clip takes.
    ASSERT_EQ(run_second({"--save-replay"}), 0) << log();
    const auto clips_on_disk = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(disk / "clips")) {
            if (entry.path().extension() == ".mp4") {
                files.push_back(entry.path());
            }
        }
        return files;
    };
    std::vector<std::filesystem::path> clips = clips_on_disk();
    ASSERT_EQ(clips.size(), 1u);
    const auto clip_size = std::filesystem::file_size(clips[0]);
    std::filesystem::remove(clips[0]);
    std::filesystem::remove_all(disk / "clips" / ".glintora");

    // Filled to 3 MB free (or half a clip, for a clip under 6 MB), then to full.
    const auto fill = [&](std::uint64_t leave) {
        std::filesystem::remove(disk / "filler");
        const auto free = std::filesystem::space(disk).available;
        std::ofstream out(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (std::uint64_t written = 0; written + leave < free; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(
                                        block.size(), free - leave - written)));
        }
        out.close();
    };
    const std::uint64_t leave_cases[] = {std::min<std::uint64_t>(3'000'000, clip_size / 2), 0};
    int failures = 0;
    for (const std::uint64_t leave : leave_cases) {
        SCOPED_TRACE(leave);
        fill(leave);
        const auto output = (dir_ / "second.out").string();
        EXPECT_EQ(run_second({"--save-replay"}, output), 1) << log();
        const std::string said = test::read_file(output);
        EXPECT_NE(said.find("glintora: Could not save the clip: the disk holding " +
                            (disk / "clips").string() + " is full"),
                  std::string::npos)
            << said;
        ++failures;
        EXPECT_TRUE(test::wait_until(
            [&] {
                int count = 0;
                for (const auto& notice : services_.notices()) {
                    count += notice.title == "Could not save clip";
                }
                return count == failures;
            },
            10s));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(disk / "clips")) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }

    // Room again: the next save is a clean clip.
    std::filesystem::remove(disk / "filler");
    ASSERT_EQ(run_second({"--save-replay"}), 0) << log();
    clips = clips_on_disk();
    ASSERT_EQ(clips.size(), 1u);
    expect_playable(clips[0]);
    const auto decode = test::run_command("ffmpeg -v error -i " + test::quoted(clips[0].string()) +
                                          " -f null - 2>&1");
    EXPECT_EQ(decode.output, "");
}

// The settings file edited by hand while the program runs: it takes the
// edit at once (recording restarts with the new length) and leaves the
// file as the user wrote it.
TEST_F(Program, AHandEditOfTheSettingsFileIsTakenAtOnce) {
    write_settings();
    start_instance();
    const auto file = dir_ / "appdata/Glintora/config.toml";
    Config edited = config_;
    edited.clip_seconds = 25;
    const auto text = config_file_text(edited);
    ASSERT_TRUE(text);
    // As an editor saves in place.
    {
        std::ofstream out(file, std::ios::trunc);
        out << *text;
    }
    EXPECT_TRUE(test::wait_until(
        [&] { return log().find("recorder started: 25s buffer") != std::string::npos; }, 20s))
        << log();
    EXPECT_NE(log().find("settings: the file was edited; applying it"), std::string::npos);
    EXPECT_EQ(test::read_file(file), *text);
}

// XTest presses of `keysyms` together on `display`, then their release.
void press_together(const std::string& display, const std::vector<KeySym>& keysyms) {
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    for (const KeySym keysym : keysyms) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, keysym), True, CurrentTime);
    }
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, *it), False, CurrentTime);
    }
    XSync(x, False);
    XCloseDisplay(x);
}

TEST_F(Program, TheHotkeySavesAClipAndSigtermWaitsForIt) {
    config_.hotkey = "Ctrl+Shift+S";
    write_settings();
    start_instance();
    press_together(xvfb_.display(), {XK_Control_L, XK_Shift_L, XK_s});
    // The save is running (it waits 650 ms for the encoders) when the
    // session ends; the clip must still be written whole.
    std::this_thread::sleep_for(200ms);
    kill(program_.pid(), SIGTERM);
    EXPECT_EQ(program_.wait_for_exit(30s), 0) << log();
    const auto files = clip_files();
    ASSERT_EQ(files.size(), 1u) << log();
    expect_playable(files[0]);
    const std::string text = log();
    EXPECT_LT(text.find("end of session signal"), text.find("] saved ")) << text;
}

// Two lengths asked through the hand-over, as a desktop shortcut would.
TEST_F(Program, SaveLengthsThroughTheHandOverGiveClipsOfTheirLengths) {
    config_.clip_seconds = 30;
    config_.hotkey = "Ctrl+Shift+S";
    write_settings();
    start_instance();
    std::this_thread::sleep_for(13s);
    EXPECT_EQ(run_second({"--save-replay=4"}), 0);
    EXPECT_EQ(run_second({"--save-replay=9"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return services_.notices().size() == 2; }, 30s)) << log();
    std::vector<double> lengths;
    for (const auto& clip : clip_files()) {
        expect_playable(clip);
        const auto probe =
            test::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                              test::quoted(clip.string()));
        lengths.push_back(std::stod(probe.output));
    }
    ASSERT_EQ(lengths.size(), 2u);
    std::sort(lengths.begin(), lengths.end());
    // From the keyframe (every 2 s) at or before the press less the length.
    EXPECT_GE(lengths[0], 3.9);
    EXPECT_LE(lengths[0], 6.2);
    EXPECT_GE(lengths[1], 8.9);
    EXPECT_LE(lengths[1], 11.2);
    EXPECT_EQ(count_of(log(), "] saved "), 2u) << log();
}

TEST_F(Program, AHotkeyHeldByAnotherClientIsReportedAsTaken) {
    write_settings();
    Display* other = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F10), Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    start_instance();
    EXPECT_NE(log().find("hotkey Alt+F10 is taken"), std::string::npos) << log();
    ASSERT_TRUE(test::wait_until([&] { return !services_.notices().empty(); }, 10s));
    const auto notice = services_.notices()[0];
    EXPECT_EQ(notice.title, "Hotkey unavailable");
    EXPECT_EQ(notice.text,
              "Alt+F10 is used by another app. Open Glintora to pick a different hotkey.");
    XCloseDisplay(other);
    kill(program_.pid(), SIGINT);
    EXPECT_EQ(program_.wait_for_exit(30s), 0);
}

// The screen's colour at window point (x, y) as 0..255 RGB, from a picture
// of the whole display kept at `png` (the window sits at the origin: no
// window manager places it).
std::array<int, 3> screen_colour(const std::string& display, const std::filesystem::path& png,
                                 int x, int y) {
    const auto shot = test::run_command("DISPLAY=" + display + " import -window root " +
                                        test::quoted(png.string()));
    if (shot.exit_code != 0) {
        return {-1, -1, -1};
    }
    const auto pixel =
        test::run_command("convert " + test::quoted(png.string()) + " -format '%[fx:int(255*p{" +
                          std::to_string(x) + "," + std::to_string(y) + "}.r)] %[fx:int(255*p{" +
                          std::to_string(x) + "," + std::to_string(y) + "}.g)] %[fx:int(255*p{" +
                          std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
    std::array<int, 3> rgb{-1, -1, -1};
    std::sscanf(pixel.output.c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]);
    return rgb;
}

bool is_accent_red(const std::array<int, 3>& rgb) {
    return rgb[0] > 180 && rgb[1] < 110 && rgb[2] < 110;
}

// A screen big enough for the main window at its default size.
class ProgramWindow : public Program {
  protected:
    ProgramWindow() : Program(1280, 800) {}
};

TEST_F(ProgramWindow, TheWindowsSaveReplayButtonMakesAClipThatTheListShows) {
    write_settings();
    start_instance({});  // settings exist, no --background: the window opens
    const auto shots = std::filesystem::path(GLINTORA_BINARY_DIR) / "window-screenshots";
    std::filesystem::create_directories(shots);
    const auto before = shots / "program-window-empty.png";
    const auto after = shots / "program-window-saved.png";
    // The page's "No clips yet" panel shows its red record mark here, and
    // the sidebar's "Save replay" button sits at the bottom left.
    constexpr int kEmptyMarkX = 705, kEmptyMarkY = 193;
    constexpr int kSaveButtonX = 22, kSaveButtonY = 724;
    ASSERT_TRUE(test::wait_until(
        [&] {
            return is_accent_red(screen_colour(xvfb_.display(), before, kEmptyMarkX, kEmptyMarkY));
        },
        30s))
        << log();
    ASSERT_TRUE(is_accent_red(screen_colour(xvfb_.display(), before, kSaveButtonX, kSaveButtonY)));

    Display* x = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(x, nullptr);
    XTestFakeMotionEvent(x, 0, kSaveButtonX, kSaveButtonY, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    XCloseDisplay(x);

    ASSERT_TRUE(test::wait_until([&] { return clip_files().size() == 1; }, 30s)) << log();
    ASSERT_TRUE(test::wait_until([&] { return services_.notices().size() == 1; }, 20s)) << log();
    expect_playable(clip_files()[0]);
    // The list replaced the empty panel with the new clip's card.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return !is_accent_red(screen_colour(xvfb_.display(), after, kEmptyMarkX, kEmptyMarkY));
        },
        20s))
        << log();
    kill(program_.pid(), SIGTERM);
    EXPECT_EQ(program_.wait_for_exit(30s), 0) << log();
}

int connect_to_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::size_t descriptors_of(int pid) {
    const auto folder = "/proc/" + std::to_string(pid) + "/fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// Another local user holds a thousand idle connections to the window's
// media server: saves, --save-replay and the server itself carry on.
TEST_F(ProgramWindow, AThousandIdleMediaConnectionsLeaveSavesWorking) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2048) {
        GTEST_SKIP() << "no room for 1000 client descriptors";
    }
    write_settings();
    start_instance({});
    const std::string marker = "clip media server listening on 127.0.0.1:";
    ASSERT_TRUE(test::wait_until([&] { return log().find(marker) != std::string::npos; }, 30s))
        << log() << output();
    const std::string text = log();
    const int port = std::stoi(text.substr(text.find(marker) + marker.size()));
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_to_loopback(port);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_LT(descriptors_of(program_.pid()), 600u);
    EXPECT_EQ(run_second({"--save-replay"}), 0) << log() << output();
    ASSERT_TRUE(test::wait_until([&] { return clip_files().size() == 1; }, 30s))
        << log() << output();
    std::this_thread::sleep_for(1100ms);  // the next clip's name is a second later
    EXPECT_EQ(run_second({"--save-replay"}), 0) << log() << output();
    ASSERT_TRUE(test::wait_until([&] { return clip_files().size() == 2; }, 30s))
        << log() << output();
    EXPECT_EQ(log().find("save failed"), std::string::npos) << log() << output();
    for (const int fd : idle) {
        ::close(fd);
    }
    // Still answering (without the page's secret: "not found").
    const int fd = connect_to_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string request =
        "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd waiting{fd, POLLIN, 0};
    char reply[64] = {};
    ASSERT_GT(::poll(&waiting, 1, 10'000), 0);
    ASSERT_GT(::recv(fd, reply, sizeof reply - 1, 0), 0);
    EXPECT_TRUE(std::string(reply).starts_with("HTTP/1.1 404 ")) << reply;
    ::close(fd);
    kill(program_.pid(), SIGTERM);
    EXPECT_EQ(program_.wait_for_exit(30s), 0) << log() << output();
}

}  // namespace
}  // namespace glintora
