// The save hotkey on X11: a passive grab of the key on the root window, in
// four variants so that Num Lock and Caps Lock do not matter. Presses
// arrive through GDK's event filter on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "page/hotkey.h"
#include "shell/shell_platform.h"

// Xlib's types, declared here so its macros (Status, None, ...) stay out of
// the headers.
struct _XDisplay;
union _XEvent;

namespace glintora {

// The X keysym for a Windows virtual-key code of the hotkey grammar.
std::optional<unsigned long> keysym_for_virtual_key(std::uint32_t virtual_key);

// The X modifier mask for kMod* flags (Alt is Mod1, Win is Mod4).
unsigned int x11_modifiers(std::uint32_t flags);

class X11Hotkey final : public GlobalHotkey {
  public:
    // `display` is GDK's; `pressed` runs on the main thread for each press
    // (held keys do not repeat).
    X11Hotkey(_XDisplay* display, std::function<void()> pressed);
    ~X11Hotkey() override;
    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;

    void unregister() override;
    bool register_hotkey(const Hotkey& hotkey) override;

    // Called by the event filter with each X event; true when it was ours.
    bool handle(const _XEvent& event);

  private:
    _XDisplay* display_;
    std::function<void()> pressed_;
    std::optional<int> keycode_;
    unsigned int modifiers_ = 0;
    bool down_ = false;
};

}  // namespace glintora
