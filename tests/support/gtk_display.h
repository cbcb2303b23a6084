// One private Xvfb display and GTK for the whole test process: GTK can be
// initialised only once, so every window test of a process shares them.
// Also the main loop pumping that window tests wait with, and a free local
// port for WebKit's inspector server (which WebDriver reaches).
#pragma once

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/xvfb.h"

namespace glintora::test {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
inline int free_local_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("no free local port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

class GtkDisplay {
  public:
    static GtkDisplay& get() {
        static GtkDisplay display;
        return display;
    }

    const std::string& display() const { return name_; }
    // Where WebDriver finds this process's web views (automation only
    // happens for windows that allow it).
    int inspector_port() const { return inspector_port_; }

  private:
    GtkDisplay() : xvfb_(1920, 1200), name_(xvfb_.display()) {
        setenv("DISPLAY", name_.c_str(), 1);
        // Read once, when the first web context is created.
        inspector_port_ = free_local_port();
        setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(inspector_port_)).c_str(),
               1);
        // No accessibility bus in the test environment.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) {
            throw std::runtime_error("gtk_init failed on " + name_);
        }
    }

    Xvfb xvfb_;
    std::string name_;
    int inspector_port_ = 0;
};

// Runs the main loop until `done` holds or `limit` passes; false on timeout.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        while (g_main_context_pending(nullptr)) {
            g_main_context_iteration(nullptr, FALSE);
        }
        if (!done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// Runs the main loop for `duration`.
inline void pump_for(std::chrono::milliseconds duration) {
    (void)pump_until([] { return false; }, duration);
}

}  // namespace glintora::test
