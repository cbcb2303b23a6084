// Keeps a test display busy: a full-screen window whose 16x9 grid of cells
// changes colour every frame at 60 Hz, with a bar sweeping across, so every
// captured frame differs from the last and the encoder has real work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/x11_test_window.h"

namespace glintora::bench {

class ScreenPainter {
  public:
    explicit ScreenPainter(const std::string& display) : window_(display) {}

    // Paints until `stop` is set.
    void run(const std::atomic<bool>& stop) {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(16'667);
        auto next = clock::now();
        std::uint32_t frame = 0;
        while (!stop.load()) {
            paint(frame++);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    void paint(std::uint32_t frame) {
        const auto columns = 16;
        const auto rows = 9;
        const auto cell_w = static_cast<std::uint16_t>(window_.width() / columns);
        const auto cell_h = static_cast<std::uint16_t>(window_.height() / rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                std::uint32_t v = static_cast<std::uint32_t>(row * columns + column) * 2654435761u +
                                  frame * 40503u;
                v ^= v >> 13;
                window_.fill(v & 0xFFFFFF, static_cast<std::int16_t>(column * cell_w),
                             static_cast<std::int16_t>(row * cell_h), cell_w, cell_h);
            }
        }
        const auto bar_x = static_cast<std::int16_t>((frame * 16) % window_.width());
        window_.fill(0xFFFFFF, bar_x, 0, 24, window_.height());
        window_.sync();
    }

  private:
    test::X11TestWindow window_;
};

// A painter on its own thread for the owner's lifetime.
class PainterThread {
  public:
    explicit PainterThread(const std::string& display)
        : painter_(display), thread_([this] { painter_.run(stop_); }) {}
    ~PainterThread() {
        stop_ = true;
        thread_.join();
    }
    PainterThread(const PainterThread&) = delete;
    PainterThread& operator=(const PainterThread&) = delete;

  private:
    ScreenPainter painter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace glintora::bench
