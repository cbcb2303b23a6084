// Keeps a test display busy like a game or a scrolling page would: a
// full-screen window showing a textured picture (blocky noise over colour
// gradients, kept server-side in a pixmap) that pans diagonally every frame
// at 60 Hz, with a bar sweeping across, so every captured frame differs from
// the last and the encoder has real motion search and residual to code.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_test_window.h"

namespace glintora::bench {

class ScreenPainter {
  public:
    explicit ScreenPainter(const std::string& display) : window_(display) {
        upload_texture();
        window_.sync();
    }
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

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
        const auto dx = static_cast<std::int16_t>((frame * 3) % kMargin);
        const auto dy = static_cast<std::int16_t>((frame * 2) % kMargin);
        xcb_copy_area(window_.connection(), texture_, window_.window(), window_.gc(), dx, dy, 0, 0,
                      window_.width(), window_.height());
        window_.fill(0xFFFFFF, static_cast<std::int16_t>((frame * 16) % window_.width()), 0, 24);
        window_.sync();
    }

  private:
    static constexpr std::uint16_t kMargin = 256;

    static std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
        std::uint32_t v = x * 374761393u + y * 668265263u;
        v = (v ^ (v >> 13)) * 1274126177u;
        return v ^ (v >> 16);
    }

    void upload_texture() {
        xcb_connection_t* connection = window_.connection();
        const std::uint8_t depth = window_.depth();
        const auto w = static_cast<std::uint16_t>(window_.width() + kMargin);
        const auto h = static_cast<std::uint16_t>(window_.height() + kMargin);
        texture_ = xcb_generate_id(connection);
        xcb_create_pixmap(connection, depth, texture_, window_.window(), w, h);
        constexpr std::uint16_t kStrip = 32;
        std::vector<std::uint32_t> pixels(std::size_t{w} * kStrip);
        for (std::uint16_t top = 0; top < h; top += kStrip) {
            const std::uint16_t rows = std::min<std::uint16_t>(kStrip, h - top);
            for (std::uint16_t r = 0; r < rows; ++r) {
                const std::uint32_t y = top + r;
                for (std::uint32_t x = 0; x < w; ++x) {
                    // 4x4 noise blocks of limited amplitude over smooth gradients.
                    const std::uint32_t noise = hash(x / 4, y / 4) & 0x3F;
                    const std::uint32_t red = (x * 255 / w + noise) & 0xFF;
                    const std::uint32_t green = (y * 255 / h + noise / 2) & 0xFF;
                    const std::uint32_t blue = ((x + y) / 8 + noise) & 0xFF;
                    pixels[std::size_t{r} * w + x] = red << 16 | green << 8 | blue;
                }
            }
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, texture_, window_.gc(), w, rows, 0,
                          static_cast<std::int16_t>(top), 0, depth,
                          static_cast<std::uint32_t>(std::size_t{w} * rows * 4),
                          reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
    }

    test::X11TestWindow window_;
    xcb_pixmap_t texture_ = 0;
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
