// A private Xvfb display for one test: picks a free display number, waits
// until the server accepts connections, and kills it afterwards. The same
// display can be killed and brought back to test a vanishing X server.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace glintora::test {

class Xvfb {
  public:
    explicit Xvfb(int width = 1280, int height = 720, int depth = 24)
        : width_(width), height_(height), depth_(depth) {
        start();
    }
    ~Xvfb() { kill(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N"
    std::string display() const { return ":" + std::to_string(number_); }
    int width() const { return width_; }
    int height() const { return height_; }

    // Ends the server (the display goes away).
    void kill() { process_.stop(SIGKILL); }

    // Starts the server again on the same display number.
    void restart() {
        kill();
        start();
    }

  private:
    // The first start picks a display number at random from a range that
    // Xvfb's own choice (the lowest free number) never reaches, so that a
    // display killed by one test is not taken by another test's server
    // before it comes back.
    void start() {
        if (number_ >= 0) {
            if (!try_start(number_)) {
                throw std::runtime_error("Xvfb did not start again on " + display());
            }
            return;
        }
        std::random_device random;
        const int first = 200 + static_cast<int>(random() % 800u);
        for (int i = 0; i < 64; ++i) {
            if (try_start(first + i)) {
                number_ = first + i;
                return;
            }
        }
        throw std::runtime_error("Xvfb did not start");
    }

    // Starts a server on display `number`; false when it did not come up
    // (the number is taken).
    bool try_start(int number) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::string screen =
            std::to_string(width_) + "x" + std::to_string(height_) + "x" + std::to_string(depth_);
        const std::vector<std::string> argv = {"Xvfb",       ":" + std::to_string(number),
                                               "-displayfd", std::to_string(fds[1]),
                                               "-screen",    "0",
                                               screen,       "-nolisten",
                                               "tcp",        "-ac",
                                               "-noreset"};
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        process_ = ChildProcess(argv, env, fds[1]);
        close(fds[1]);
        // The server writes its display number once it is ready; it ends
        // at once when the number is in use.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[32];
                const ssize_t n = read(fds[0], buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
                if (text.find('\n') != std::string::npos) {
                    break;
                }
            }
        }
        close(fds[0]);
        if (text.find('\n') == std::string::npos) {
            process_.stop(SIGKILL);
            return false;
        }
        return true;
    }

    int width_;
    int height_;
    int depth_;
    int number_ = -1;
    ChildProcess process_;
};

}  // namespace glintora::test
