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
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glintora::bench {

class ScreenPainter {
  public:
    explicit ScreenPainter(const std::string& display) {
        int screen_number = 0;
        connection_ = xcb_connect(display.c_str(), &screen_number);
        if (xcb_connection_has_error(connection_) != 0) {
            xcb_disconnect(connection_);
            throw std::runtime_error("cannot connect to " + display);
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_number; ++i) {
            xcb_screen_next(&it);
        }
        xcb_screen_t* screen = it.data;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width_,
                          height_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
        xcb_map_window(connection_, window_);
        upload_texture(screen->root_depth);
        sync();
    }
    ~ScreenPainter() { xcb_disconnect(connection_); }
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
        xcb_copy_area(connection_, texture_, window_, gc_, dx, dy, 0, 0, width_, height_);
        const std::uint32_t white = 0xFFFFFF;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &white);
        const xcb_rectangle_t bar{static_cast<std::int16_t>((frame * 16) % width_), 0, 24, height_};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &bar);
        sync();
    }

  private:
    static constexpr std::uint16_t kMargin = 256;

    static std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
        std::uint32_t v = x * 374761393u + y * 668265263u;
        v = (v ^ (v >> 13)) * 1274126177u;
        return v ^ (v >> 16);
    }

    void upload_texture(std::uint8_t depth) {
        const std::uint16_t w = width_ + kMargin;
        const std::uint16_t h = height_ + kMargin;
        texture_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, depth, texture_, window_, w, h);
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
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, texture_, gc_, w, rows, 0,
                          static_cast<std::int16_t>(top), 0, depth,
                          static_cast<std::uint32_t>(std::size_t{w} * rows * 4),
                          reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
    }

    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_pixmap_t texture_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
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
