// A private Wayland desktop for one test suite, all from Debian's packages:
// a headless sway (wlroots) with one 1920x1080 output, PipeWire with
// WirePlumber and its PulseAudio server, xdg-desktop-portal with the
// wlroots backend, each on a private session bus and runtime folder, and a
// GTK client painting a moving picture on the output. sway refuses to run as
// root, so a root test runs it as nobody in a runtime folder nobody owns;
// the rest runs as the test's user, which (as root) reaches sway's socket.
//
// The portal's output chooser is a script that names the output and counts
// its calls, so a test sees whether the user would have been asked; with
// refuse_choice(true) it declines instead, as a user who cancels.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace glintora::test {

class WaylandSession {
  public:
    static constexpr const char* kOutput = "HEADLESS-1";

    // `painter`, `proxy`: the paths of the wayland_painter and
    // screencopy_proxy test programs; `painter_mode` its argument, if any
    // ("flash": the A/V stimulus).
    WaylandSession(const std::string& painter, const std::string& proxy,
                   const std::string& painter_mode = {}) {
        runtime_ = dir_ / "run";
        std::filesystem::create_directories(runtime_);
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "config/xdg-desktop-portal-wlr");
        std::filesystem::create_directories(dir_ / "data");
        chmod(runtime_.c_str(), 0700);
        const bool as_root = geteuid() == 0;
        if (as_root) {
            // nobody: sway's own runtime folder and its configuration.
            if (chown(runtime_.c_str(), 65534, 65534) != 0) {
                throw std::runtime_error("cannot hand the runtime folder to nobody");
            }
            chmod(dir_.path().c_str(), 0755);
        }
        write(dir_ / "sway.config", "output " + std::string(kOutput) +
                                        " resolution 1920x1080 position 0 0\n"
                                        "xwayland disable\n"
                                        "default_border none\n"
                                        "seat * hide_cursor 1\n");
        chmod((dir_ / "sway.config").c_str(), 0644);
        write(dir_ / "chooser.sh", "#!/bin/sh\necho >> '" + (dir_ / "choices").string() +
                                       "'\n[ -e '" + (dir_ / "refuse").string() +
                                       "' ] && exit 1\necho " + kOutput + "\n");
        chmod((dir_ / "chooser.sh").c_str(), 0755);
        write(dir_ / "config/xdg-desktop-portal-wlr/config",
              "[screencast]\nmax_fps=60\nchooser_type=simple\nchooser_cmd=" +
                  (dir_ / "chooser.sh").string() + "\n");

        std::vector<std::string> sway_env = {
            "PATH=/usr/bin:/bin",    "XDG_RUNTIME_DIR=" + runtime_.string(),
            "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
            "WLR_RENDERER=pixman",   "HOME=" + runtime_.string()};
        std::vector<std::string> sway_argv = {"sway", "-c", (dir_ / "sway.config").string()};
        if (as_root) {
            sway_argv.insert(sway_argv.begin(),
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        sway_ = ChildProcess(sway_argv, sway_env, -1, (dir_ / "sway.log").string());
        if (!wait_until([&] { return !find_socket().empty(); }, std::chrono::seconds(15))) {
            throw std::runtime_error("sway did not start (see " + (dir_ / "sway.log").string() +
                                     ")");
        }
        wayland_display_ = find_socket();
        proxy_socket_ = (dir_ / "screencopy-proxy").string();
        proxy_ = ChildProcess({proxy, (runtime_ / wayland_display_).string(), proxy_socket_}, {},
                              -1, (dir_ / "proxy.log").string());
        if (!wait_until([&] { return std::filesystem::exists(proxy_socket_); },
                        std::chrono::seconds(10))) {
            throw std::runtime_error("screencopy_proxy did not start");
        }

        const std::string bus_socket = (dir_ / "bus").string();
        bus_address_ = "unix:path=" + bus_socket;
        bus_ = ChildProcess(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
            portal_environment(), -1, (dir_ / "dbus.log").string());
        if (!wait_until([&] { return std::filesystem::exists(bus_socket); },
                        std::chrono::seconds(10))) {
            throw std::runtime_error("dbus-daemon did not start");
        }
        start_pipewire();
        start_portal();
        std::vector<std::string> painter_argv = {painter};
        if (!painter_mode.empty()) {
            painter_argv.push_back(painter_mode);
        }
        painter_ =
            ChildProcess(painter_argv, client_environment(), -1, (dir_ / "painter.log").string());
        // The painter's first frames on the output.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    const std::filesystem::path& folder() const { return dir_.path(); }
    const std::string& wayland_display() const { return wayland_display_; }
    const std::filesystem::path& runtime_dir() const { return runtime_; }
    const std::string& bus_address() const { return bus_address_; }
    std::string pulse_server() const { return "unix:" + (runtime_ / "pulse/native").string(); }

    // How often the portal has asked "the user" to choose.
    int choices() const {
        std::ifstream in(dir_ / "choices");
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
        return lines;
    }
    void forget_choices() { std::filesystem::remove(dir_ / "choices"); }

    void refuse_choice(bool refuse) {
        if (refuse) {
            write(dir_ / "refuse", "");
        } else {
            std::filesystem::remove(dir_ / "refuse");
        }
    }

    // A PNG screenshot of the output, by grim.
    void screenshot(const std::filesystem::path& png) const {
        ChildProcess grim({"grim", "-o", kOutput, png.string()}, client_environment(), -1,
                          (dir_ / "grim.log").string());
        if (grim.wait_for_exit(std::chrono::seconds(20)) != 0) {
            throw std::runtime_error("grim failed");
        }
    }

    // Changes the output's mode through sway's IPC.
    void set_output_size(int width, int height) const {
        std::string socket;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
            if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) {
                socket = entry.path().string();
            }
        }
        auto env = client_environment();
        env.push_back("SWAYSOCK=" + socket);
        ChildProcess swaymsg({"swaymsg", "output", kOutput, "resolution",
                              std::to_string(width) + "x" + std::to_string(height)},
                             env, -1, (dir_ / "swaymsg.log").string());
        if (swaymsg.wait_for_exit(std::chrono::seconds(20)) != 0) {
            throw std::runtime_error("swaymsg failed");
        }
    }

    // PipeWire (with its session manager and pulse server) and the portal
    // end and come back, as after a crash that the session's service
    // manager repairs: xdg-desktop-portal-wlr keeps no PipeWire connection
    // across a PipeWire restart, so it restarts with it.
    void restart_pipewire_and_portal() {
        portal_.stop(SIGKILL);
        backend_.stop(SIGKILL);
        pulse_.stop(SIGKILL);
        wireplumber_.stop(SIGKILL);
        pipewire_.stop(SIGKILL);
        start_pipewire();
        start_portal();
    }

    // Environment for a client of this desktop (grim, the painter, a
    // program under test).
    std::vector<std::string> client_environment() const {
        return {"PATH=/usr/bin:/bin",
                "HOME=" + (dir_ / "home").string(),
                "XDG_RUNTIME_DIR=" + runtime_.string(),
                "WAYLAND_DISPLAY=" + wayland_display_,
                "XDG_SESSION_TYPE=wayland",
                "GDK_BACKEND=wayland",
                "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
                "PULSE_SERVER=" + pulse_server()};
    }

  private:
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::string find_socket() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
                return name;
            }
        }
        return {};
    }

    // The services' environment: what the bus hands to the services it
    // starts too (the permission store that keeps the portal's choices).
    std::vector<std::string> service_environment() const {
        return {"PATH=/usr/bin:/bin",
                "HOME=" + (dir_ / "home").string(),
                "XDG_RUNTIME_DIR=" + runtime_.string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                "XDG_DATA_HOME=" + (dir_ / "data").string(),
                "XDG_STATE_HOME=" + (dir_ / "data").string(),
                "XDG_CURRENT_DESKTOP=sway",
                "WAYLAND_DISPLAY=" + wayland_display_,
                "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
    }

    // The portal's backend reaches sway through the proxy, which lets it
    // cast from shared memory (see screencopy_proxy.cpp); so does what the
    // bus starts on demand.
    std::vector<std::string> portal_environment() const {
        auto env = service_environment();
        for (auto& variable : env) {
            if (variable.rfind("WAYLAND_DISPLAY=", 0) == 0) {
                variable = "WAYLAND_DISPLAY=" + proxy_socket_;
            }
        }
        return env;
    }

    void start_pipewire() {
        pipewire_ =
            ChildProcess({"pipewire"}, service_environment(), -1, (dir_ / "pipewire.log").string());
        if (!wait_until([&] { return std::filesystem::exists(runtime_ / "pipewire-0"); },
                        std::chrono::seconds(10))) {
            throw std::runtime_error("pipewire did not start");
        }
        wireplumber_ = ChildProcess({"wireplumber"}, service_environment(), -1,
                                    (dir_ / "wireplumber.log").string());
        pulse_ = ChildProcess({"pipewire-pulse"}, service_environment(), -1,
                              (dir_ / "pipewire-pulse.log").string());
        wait_until([&] { return std::filesystem::exists(runtime_ / "pulse/native"); },
                   std::chrono::seconds(10));
    }

    void start_portal() {
        backend_ = ChildProcess({"/usr/libexec/xdg-desktop-portal-wlr", "-r", "-l", "INFO"},
                                portal_environment(), -1, (dir_ / "portal-wlr.log").string());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        portal_ = ChildProcess({"/usr/libexec/xdg-desktop-portal", "-r"}, service_environment(), -1,
                               (dir_ / "portal.log").string());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    TempDir dir_;
    std::filesystem::path runtime_;
    std::string wayland_display_;
    std::string bus_address_;
    // Stopped in reverse: the clients before the services before sway.
    std::string proxy_socket_;
    ChildProcess sway_;
    ChildProcess proxy_;
    ChildProcess bus_;
    ChildProcess pipewire_;
    ChildProcess wireplumber_;
    ChildProcess pulse_;
    ChildProcess backend_;
    ChildProcess portal_;
    ChildProcess painter_;
};

}  // namespace glintora::test
