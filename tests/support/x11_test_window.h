// A borderless window covering the whole screen of a test display, painted
// with solid colours (or a colour and a moving bar) on request.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace glintora::test {

class X11TestWindow {
  public:
    explicit X11TestWindow(const std::string& display) {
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
        screen_ = it.data;
        width_ = screen_->width_in_pixels;
        height_ = screen_->height_in_pixels;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen_->black_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, width_,
                          height_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
        xcb_map_window(connection_, window_);
        sync();
    }
    ~X11TestWindow() { xcb_disconnect(connection_); }
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    std::uint8_t depth() const { return screen_->root_depth; }
    // For drawing of one's own (pixmaps, images).
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t window() const { return window_; }
    xcb_gcontext_t gc() const { return gc_; }

    // 0xRRGGBB over the rectangle (the whole window by default).
    void fill(std::uint32_t rgb, std::int16_t x = 0, std::int16_t y = 0, std::uint16_t w = 0,
              std::uint16_t h = 0) {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t rect{x, y, w == 0 ? width_ : w, h == 0 ? height_ : h};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &rect);
    }

    // Waits until the server has done everything asked so far.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
};

}  // namespace glintora::test
