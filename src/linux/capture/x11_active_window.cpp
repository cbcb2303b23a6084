/*
 * Asks the X server which window is active and turns that window's properties into one UTF-8 name.
 * The root window's property gives a window id, and that window's class and titles are then tried
 * in order. Each lookup sends a request and blocks for its reply, and a failed lookup becomes an
 * empty result, so the caller sees a name or "". The connection lives for one call and nothing is
 * kept between calls.
 */
#include "linux/capture/x11_active_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/unicode_text.h"
#include "base/utf8_text.h"

namespace glintora {
namespace {

// Class names and titles beyond this are not names.
constexpr std::uint32_t kLongestPropertyWords = 256;

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// The 1 means "only if it exists": a name no client has interned gives XCB_ATOM_NONE instead of
// creating the atom, and property() then stops without asking the server.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const auto cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes when it has the type and format asked; errors (a
// window that is gone) and other types give nothing.
std::optional<std::vector<std::uint8_t>> property(xcb_connection_t* connection, xcb_window_t window,
                                                  xcb_atom_t name, xcb_atom_t type,
                                                  std::uint8_t format) {
    // As a requested type, atom 0 would mean "any type" to GetProperty, so it must not reach the
    // request.
    if (name == XCB_ATOM_NONE || type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // The length is in 32-bit words, so at most 256 * 4 = 1024 bytes arrive; a longer value is cut
    // there.
    const auto cookie =
        xcb_get_property(connection, 0, window, name, type, 0, kLongestPropertyWords);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, &error), &std::free);
    std::free(error);
    // A property that does not exist is no X error: the reply comes back with type None and format
    // 0, which this test rejects.
    if (!reply || reply->type != type || reply->format != format) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    return std::vector<std::uint8_t>(bytes, bytes + std::max(length, 0));
}

// UTF8_STRING text, up to its first NUL.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (const auto end = text.find('\0'); end != std::string::npos) {
        text.resize(end);
    }
    return utf8_lossy(text);
}

// STRING text (ISO 8859-1), up to its first NUL, as UTF-8.
std::string latin1_text_of(std::span<const std::uint8_t> bytes) {
    std::u32string text;
    for (const std::uint8_t byte : bytes) {
        if (byte == 0) {
            break;
        }
        // ISO 8859-1 bytes equal their code points: 0xE9 becomes U+00E9, which takes two bytes in
        // UTF-8.
        text.push_back(byte);
    }
    return encode_utf8(text);
}

// WM_CLASS is "instance\0class\0": the class names the application
// ("Firefox", "steam_app_730"), the instance is the fallback.
std::string class_name(std::span<const std::uint8_t> bytes) {
    // For "Navigator\0Firefox\0" the split is at index 9 and the rest reads "Firefox". For
    // "xterm\0" the rest is empty, so the instance "xterm" is returned.
    const auto split = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (split != bytes.end()) {
        if (std::string klass = latin1_text_of({split + 1, bytes.end()}); !klass.empty()) {
            return klass;
        }
    }
    return latin1_text_of(bytes);
}

}  // namespace

std::string x11_focused_app_name(const char* display) {
    int screen_number = 0;
    Connection connection(xcb_connect(display, &screen_number));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return {};
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // The display string picks the screen (":0.1" gives 1); rem counts the screens left, so 0
    // means there is no such screen.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return {};
    }
    xcb_connection_t* c = connection.get();
    const auto active =
        property(c, screens.data->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32);
    if (!active || active->size() < sizeof(xcb_window_t)) {
        return {};
    }
    xcb_window_t window = XCB_WINDOW_NONE;
    std::memcpy(&window, active->data(), sizeof window);
    // The property can exist and hold None when no window is active.
    if (window == XCB_WINDOW_NONE) {
        return {};
    }
    if (const auto klass = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8)) {
        if (std::string name = class_name(*klass); !name.empty()) {
            return name;
        }
    }
    if (const auto title =
            property(c, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8)) {
        // Returned even when empty: WM_NAME is read only when this property is absent or has
        // another type.
        return text_of(*title);
    }
    if (const auto title = property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8)) {
        return latin1_text_of(*title);
    }
    return {};
}

std::string focused_app_name() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    if (wayland != nullptr && *wayland != '\0') {
        return {};
    }
    return x11_focused_app_name(nullptr);
}

}  // namespace glintora
