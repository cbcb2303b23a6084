/*
 * Holds one system-wide hotkey by grabbing its key on the X root window. register_hotkey()
 * translates the Windows key code and modifier flags to X terms and grabs them; GDK then passes X
 * events through filter() to handle(), which calls pressed_ once per physical press. keycode_ is
 * set only while a grab is held, and handle() and unregister() both do nothing without it.
 */
#include "linux/shell/grab_hotkey.h"

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace glintora {
namespace {

// The modifiers a grab must ignore: Caps Lock, and Num Lock (Mod2 on
// every common keyboard map).
constexpr unsigned int kIgnoredVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Lock bits are left out, so a press with Num Lock on compares equal to one without it.
constexpr unsigned int kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Removing an event stops GDK from processing it further; other events continue as usual.
GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* hotkey = static_cast<X11Hotkey*>(data);
    return hotkey->handle(*static_cast<XEvent*>(xevent)) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

// Letters, digits, function keys and keypad digits are consecutive in both numberings, so an
// offset is enough: 0x43 is 2 past 0x41 and gives XK_a + 2, which is XK_c, and 0x74 gives XK_F1 +
// 4, which is XK_F5. Other keys are listed singly, and an unlisted code gives no keysym.
std::optional<unsigned long> keysym_for_virtual_key(std::uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) {
        return XK_a + (vk - 0x41);
    }
    if (vk >= 0x30 && vk <= 0x39) {
        return XK_0 + (vk - 0x30);
    }
    if (vk >= 0x70 && vk <= 0x87) {
        return XK_F1 + (vk - 0x70);
    }
    if (vk >= 0x60 && vk <= 0x69) {
        return XK_KP_0 + (vk - 0x60);
    }
    switch (vk) {
        case 0x2D:
            return XK_Insert;
        case 0x2E:
            return XK_Delete;
        case 0x24:
            return XK_Home;
        case 0x23:
            return XK_End;
        case 0x21:
            return XK_Prior;
        case 0x22:
            return XK_Next;
        case 0x20:
            return XK_space;
        case 0x2C:
            return XK_Print;
        case 0x13:
            return XK_Pause;
        case 0x91:
            return XK_Scroll_Lock;
        case 0xC0:
            return XK_grave;
        default:
            return std::nullopt;
    }
}

unsigned int x11_modifiers(std::uint32_t flags) {
    unsigned int mask = 0;
    if (flags & kModAlt)
        mask |= Mod1Mask;
    if (flags & kModControl)
        mask |= ControlMask;
    if (flags & kModShift)
        mask |= ShiftMask;
    if (flags & kModWin)
        mask |= Mod4Mask;
    return mask;
}

X11Hotkey::X11Hotkey(Display* display, std::function<void()> pressed)
    : display_(display), pressed_(std::move(pressed)) {
    // Held keys then send presses without releases between them, which
    // is how a repeat is told apart from a new press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    // A null window makes the filter see events for all windows, which is needed because grabbed
    // keys are reported on the root window.
    gdk_window_add_filter(nullptr, filter, this);
}

X11Hotkey::~X11Hotkey() {
    unregister();
    gdk_window_remove_filter(nullptr, filter, this);
}

// May be called with nothing registered. Ungrabbing has to name the same key and modifier
// combinations as the grab, which is why modifiers_ is kept.
void X11Hotkey::unregister() {
    if (!keycode_) {
        return;
    }
    const Window root = DefaultRootWindow(display_);
    for (const unsigned int variant : kIgnoredVariants) {
        XUngrabKey(display_, *keycode_, modifiers_ | variant, root);
    }
    XFlush(display_);
    keycode_.reset();
    down_ = false;
}

// Leaves the members untouched when it fails. A grab already held is not released here, so
// unregister() has to come first.
bool X11Hotkey::register_hotkey(const Hotkey& hotkey) {
    const auto keysym = keysym_for_virtual_key(hotkey.virtual_key);
    if (!keysym) {
        return false;
    }
    const KeyCode keycode = XKeysymToKeycode(display_, *keysym);
    if (keycode == 0) {
        return false;  // no such key on this keyboard
    }
    const unsigned int modifiers = x11_modifiers(hotkey.modifiers);
    const Window root = DefaultRootWindow(display_);
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display_);
    // Another client's grab of the same combination fails with BadAccess,
    // reported asynchronously: trap it and sync.
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned int variant : kIgnoredVariants) {
        XGrabKey(display_, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    // Waits until the server has handled all four requests, so that their errors arrive while the
    // trap is still in place.
    XSync(display_, False);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        // One refused variant fails the whole registration, so the others are given back.
        // Ungrabbing gets a trap of its own, whose errors are ignored.
        gdk_x11_display_error_trap_push(gdk_display);
        for (const unsigned int variant : kIgnoredVariants) {
            XUngrabKey(display_, keycode, modifiers | variant, root);
        }
        XSync(display_, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return false;
    }
    keycode_ = keycode;
    modifiers_ = modifiers;
    down_ = false;
    return true;
}

bool X11Hotkey::handle(const XEvent& event) {
    if (!keycode_ || (event.type != KeyPress && event.type != KeyRelease) ||
        static_cast<int>(event.xkey.keycode) != *keycode_) {
        return false;
    }
    // A release is claimed only if its press was, so a press that was passed on is followed by a
    // release that is passed on.
    if (event.type == KeyRelease) {
        // The modifiers may already be up when the key is released.
        const bool ours = down_;
        down_ = false;
        return ours;
    }
    if ((event.xkey.state & kRelevantModifiers) != modifiers_) {
        return false;
    }
    // A repeated press while the key is held is still claimed, but does not call pressed_ again.
    if (!down_) {
        down_ = true;
        pressed_();
    }
    return true;
}

}  // namespace glintora
