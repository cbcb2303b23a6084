/*
 * Replaces the global hotkey held for a window, letting go of the old one before the new text is
 * parsed.
 */
#include "win/window_hotkey.h"

#include "page/hotkey.h"

namespace glintora::win {

static_assert(kModAlt == MOD_ALT && kModControl == MOD_CONTROL && kModShift == MOD_SHIFT &&
              kModWin == MOD_WIN && kModNoRepeat == MOD_NOREPEAT);

bool WindowHotkey::register_hotkey(const std::string& text) {
    UnregisterHotKey(window_, kSaveHotkeyId);  // fails harmlessly when none is held
    // Text that does not parse therefore leaves no hotkey held.
    const auto hotkey = parse_hotkey(text);
    if (!hotkey) {
        return false;
    }
    return RegisterHotKey(window_, kSaveHotkeyId, hotkey->modifiers | kModNoRepeat,
                          hotkey->virtual_key) != 0;
}

}  // namespace glintora::win
