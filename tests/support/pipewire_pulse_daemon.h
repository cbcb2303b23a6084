// A private PipeWire with its session manager and pulse server, on a
// session bus of its own (WirePlumber needs one), holding one null sink
// "glintora_test" as the default: the sound system of current desktops,
// reached by PulseAudio clients through PULSE_SERVER.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace glintora::test {

class PipeWirePulseDaemon {
  public:
    PipeWirePulseDaemon() {
        std::filesystem::create_directories(dir_.path() / "run");
        std::filesystem::create_directories(dir_.path() / "home");
        bus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--address=" + bus()},
                            environment(), -1, (dir_.path() / "bus.log").string());
        wait_for(dir_.path() / "bus", "dbus-daemon");
        pipewire_ =
            ChildProcess({"pipewire"}, environment(), -1, (dir_.path() / "pipewire.log").string());
        wait_for(dir_.path() / "run" / "pipewire-0", "pipewire");
        session_ = ChildProcess({"wireplumber"}, environment(), -1,
                                (dir_.path() / "wireplumber.log").string());
        pulse_ = ChildProcess({"pipewire-pulse"}, environment(), -1,
                              (dir_.path() / "pipewire-pulse.log").string());
        wait_for(dir_.path() / "run" / "pulse" / "native", "pipewire-pulse");
        if (run_tool("pactl load-module module-null-sink sink_name=glintora_test "
                     "sink_properties=device.description=Glintora-Test-Sink") != 0) {
            throw std::runtime_error("pipewire-pulse made no null sink");
        }
        // The session manager takes a moment to know the new sink.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (run_tool("pactl set-default-sink glintora_test && pactl info | "
                        "grep -q \"Default Sink: glintora_test\"") != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the null sink did not become the default");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The value for PULSE_SERVER.
    std::string server() const {
        return "unix:" + (dir_.path() / "run" / "pulse" / "native").string();
    }

    // Runs a PulseAudio command-line tool against this server; returns its
    // exit status.
    int run_tool(const std::string& command_line) const {
        const std::string command = "PULSE_SERVER='" + server() + "' HOME='" +
                                    (dir_.path() / "home").string() + "' sh -c '" + command_line +
                                    "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }

  private:
    std::string bus() const { return "unix:path=" + (dir_.path() / "bus").string(); }
    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin:/bin", "HOME=" + (dir_.path() / "home").string(),
                "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string(),
                "XDG_CONFIG_HOME=" + (dir_.path() / "home" / ".config").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus()};
    }
    static void wait_for(const std::filesystem::path& path, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error(what + " did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempDir dir_;
    // Stopped in reverse: the pulse server before the session manager
    // before PipeWire before the bus.
    ChildProcess bus_;
    ChildProcess pipewire_;
    ChildProcess session_;
    ChildProcess pulse_;
};

}  // namespace glintora::test
