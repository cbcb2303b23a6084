// A private PulseAudio daemon for one test: its own runtime and home
// folders, a null sink "glintora_test" as the default sink (its monitor is
// the default source), and a native-protocol socket that clients reach
// through PULSE_SERVER. Killed and reaped afterwards; can be killed and
// brought back to test a vanishing sound server.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace glintora::test {

class PulseDaemon {
  public:
    // `extra_script` lines are appended to the start-up script (for example
    // more sinks).
    explicit PulseDaemon(std::string extra_script = {}) : extra_(std::move(extra_script)) {
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::create_directories(dir_ / "home");
        start();
    }
    ~PulseDaemon() { kill(); }
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The value for PULSE_SERVER.
    std::string server() const { return "unix:" + socket_path().string(); }
    std::filesystem::path socket_path() const { return dir_ / "run" / "native"; }
    std::filesystem::path log_path() const { return dir_ / "pulseaudio.log"; }

    void kill() { process_.stop(SIGKILL); }
    void restart() {
        kill();
        start();
    }

    // A null sink renders a block of up to two seconds whenever it starts or
    // gains a stream before it honours a low latency; this waits until a
    // monitor recording actually flows. Call it after starting playback.
    void wait_until_flowing() const {
        run_tool(
            "timeout 5 parec --raw -d glintora_test.monitor --latency-msec=10 | "
            "head -c 1764 >/dev/null");
    }

    // Runs a PulseAudio command-line tool (pactl, pacat, ...) against this
    // daemon; returns its exit status.
    int run_tool(const std::string& command_line) const {
        const std::string command = "PULSE_SERVER='" + server() + "' HOME='" +
                                    (dir_ / "home").string() + "' " + command_line +
                                    " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

  private:
    void start() {
        std::filesystem::remove(socket_path());
        const auto script = dir_ / "start.pa";
        {
            std::ofstream out(script, std::ios::trunc);
            out << "load-module module-null-sink sink_name=glintora_test "
                   "sink_properties=device.description=Glintora-Test-Sink\n";
            out << "load-module module-native-protocol-unix socket=" << socket_path().string()
                << " auth-anonymous=1\n";
            out << "set-default-sink glintora_test\n";
            out << "set-default-source glintora_test.monitor\n";
            out << extra_;
        }
        std::vector<std::string> argv = {"pulseaudio",          "-n",
                                         "--daemonize=no",      "--exit-idle-time=-1",
                                         "--use-pid-file=no",   "--system=false",
                                         "--log-target=stderr", "-F",
                                         script.string()};
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (dir_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
            // No session bus: keeps the daemon from starting one.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
        };
        process_ = ChildProcess(argv, env, -1, log_path().string());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!process_.running()) {
                break;
            }
            if (std::filesystem::exists(socket_path()) && run_tool("pactl info") == 0) {
                wait_until_flowing();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        process_.stop(SIGKILL);
        throw std::runtime_error("pulseaudio did not start; see " + log_path().string());
    }

    TempDir dir_;
    std::string extra_;
    ChildProcess process_;
};

}  // namespace glintora::test
