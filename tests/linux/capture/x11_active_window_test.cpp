// The focused application's name as an EWMH window manager publishes it, on
// a private X server: this test plays the window manager's part.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "linux/capture/x11_active_window.h"
#include "support/x11_test_window.h"
#include "support/xvfb.h"

namespace glintora {
namespace {

class ActiveWindow : public ::testing::Test {
  protected:
    xcb_connection_t* c() { return window_.connection(); }
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(c())).data->root; }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }
    void set(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint8_t format,
             const void* data, std::uint32_t units) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, name, type, format, units, data);
        window_.sync();
    }
    void activate(xcb_window_t window) {
        set(root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, &window, 1);
    }
    std::string name() { return x11_focused_app_name(xvfb_.display().c_str()); }

    test::Xvfb xvfb_{320, 240};
    test::X11TestWindow window_{xvfb_.display()};
};

TEST_F(ActiveWindow, IsTheClassOfTheActiveWindowElseItsTitle) {
    EXPECT_EQ(name(), "");  // no window manager has said anything yet

    const char wm_class[] = "speedrun\0Speedrun Game";
    set(window_.window(), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class, sizeof wm_class);
    activate(window_.window());
    EXPECT_EQ(name(), "Speedrun Game");

    // Without a class: the UTF-8 title, else the Latin-1 one.
    xcb_delete_property(c(), window_.window(), XCB_ATOM_WM_CLASS);
    const std::string title = "Caf\xC3\xA9 Racer";
    set(window_.window(), atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, title.data(),
        static_cast<std::uint32_t>(title.size()));
    EXPECT_EQ(name(), title);
    xcb_delete_property(c(), window_.window(), atom("_NET_WM_NAME"));
    const char latin1[] = "Caf\xE9";
    set(window_.window(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1, 4);
    EXPECT_EQ(name(), "Caf\xC3\xA9");
}

TEST_F(ActiveWindow, AWindowThatIsGoneOrNoneGivesNoName) {
    activate(0x7FFFFF);  // no such window: the server answers BadWindow
    EXPECT_EQ(name(), "");
    activate(XCB_WINDOW_NONE);
    EXPECT_EQ(name(), "");
    EXPECT_EQ(x11_focused_app_name(":999999"), "");  // no display at all
}

}  // namespace
}  // namespace glintora
