// What the recorder tests on real devices share: a private X server and
// PulseAudio daemon reached through the environment, a log and clips folder
// in a temporary folder, a screen painter, and ffprobe.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/unicode_text.h"
#include "linux/media_commands.h"
#include "saving/settings.h"
#include "support/pulse_daemon.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_player.h"
#include "support/wait_until.h"
#include "support/x11_test_window.h"
#include "support/xvfb.h"

namespace glintora::test {

// Repaints the screen every 10 ms with `colour(t)` (0xRRGGBB at monotonic
// time t in hns).
class Painter {
  public:
    Painter(const std::string& display, std::function<std::uint32_t(std::int64_t)> colour)
        : window_(display), colour_(std::move(colour)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                window_.fill(colour_(monotonic_hns()));
                window_.sync();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Painter() {
        stop_ = true;
        thread_.join();
    }

  private:
    X11TestWindow window_;
    std::function<std::uint32_t(std::int64_t)> colour_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline std::string probe(const std::filesystem::path& clip, const std::string& options) {
    return run_command("ffprobe -v error " + options + " " + quoted(path_to_utf8(clip))).output;
}

class RecorderOnDevices : public ::testing::Test {
  protected:
    RecorderOnDevices() {
        config_.output_dir = path_to_utf8(dir_.path() / "clips");
        open_log_in(dir_.path() / "appdata");
    }
    ~RecorderOnDevices() override { close_log(); }

    std::string log() { return read_file(log_path_in(dir_.path() / "appdata")); }

    TempDir dir_;
    Xvfb xvfb_{640, 360};
    PulseDaemon daemon_;
    ScopedEnv display_{"DISPLAY", xvfb_.display()};
    ScopedEnv pulse_{"PULSE_SERVER", daemon_.server()};
    ScopedEnv appdata_{"APPDATA", path_to_utf8(dir_.path() / "appdata")};
    Config config_;
};

}  // namespace glintora::test
