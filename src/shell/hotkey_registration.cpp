/*
 * Registers the main save hotkey and the extra ones, and notifies the user through the tray when
 * one fails while the main window is closed. An invalid main text only returns false, whereas an
 * invalid extra text is notified like a refused one.
 */
#include "shell/hotkey_registration.h"

#include "base/log.h"
#include "shell/tray_texts.h"

namespace glintora {

bool HotkeyRegistration::register_hotkey(const std::string& text) {
    // This comes before parsing, so an invalid text leaves no main hotkey active instead of the
    // old one.
    hotkey_.unregister();
    auto parsed = parse_hotkey(text);
    if (!parsed) {
        // The page warns about it from the state report.
        return false;
    }
    parsed->modifiers |= kModNoRepeat;
    if (hotkey_.register_hotkey(*parsed)) {
        return true;
    }
    log_line(hotkey_taken_log_line(text));
    // With the window open the page already shows it.
    if (!window_.is_open()) {
        tray_.notify({Notice::Kind::hotkey_unavailable,
                      fit_utf16_field(kHotkeyUnavailableTitle, kNoticeTitleCapacity),
                      fit_utf16_field(hotkey_unavailable_text(text), kNoticeTextCapacity)});
    }
    return false;
}

void HotkeyRegistration::register_extra_hotkeys(const Config& config) {
    const std::vector<std::string> failed = extras_.apply(config);
    if (!failed.empty() && !window_.is_open()) {
        // Only the first failed text is named, so several failures still make one notification.
        tray_.notify(
            {Notice::Kind::hotkey_unavailable,
             fit_utf16_field(kHotkeyUnavailableTitle, kNoticeTitleCapacity),
             fit_utf16_field(hotkey_unavailable_text(failed.front()), kNoticeTextCapacity)});
    }
}

}  // namespace glintora
