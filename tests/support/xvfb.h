// A private Xvfb display for one test: picks a free display number, waits
// until the server accepts connections, and kills it afterwards. The same
// display can be killed and brought back to test a vanishing X server.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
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
    void start() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> argv = {"Xvfb"};
        if (number_ >= 0) {
            argv.push_back(":" + std::to_string(number_));
        }
        const std::string screen =
            std::to_string(width_) + "x" + std::to_string(height_) + "x" + std::to_string(depth_);
        for (const char* a : {"-displayfd", ""}) {
            argv.push_back(a);
        }
        argv.back() = std::to_string(fds[1]);
        for (const std::string& a :
             {std::string("-screen"), std::string("0"), screen, std::string("-nolisten"),
              std::string("tcp"), std::string("-ac"), std::string("-noreset")}) {
            argv.push_back(a);
        }
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        process_ = ChildProcess(argv, env, fds[1]);
        close(fds[1]);
        // The server writes its display number once it is ready.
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
            throw std::runtime_error("Xvfb did not start");
        }
        number_ = std::stoi(text);
    }

    int width_;
    int height_;
    int depth_;
    int number_ = -1;
    ChildProcess process_;
};

}  // namespace glintora::test
