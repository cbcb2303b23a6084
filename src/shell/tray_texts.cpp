/*
 * Composes the short texts of the tray icon, its menu and its notifications. The tooltip and the
 * save item take the replay length through the same two helpers, so they name the same length.
 * Cutting and measuring decode the UTF-8 text first and count UTF-16 units per character, so that
 * both agree on how long a text is.
 */
#include "shell/tray_texts.h"

#include <algorithm>

#include "base/unicode_text.h"
#include "base/utf8_text.h"
#include "page/state_report.h"
#include "shell/portal_shortcuts.h"

namespace glintora {

std::string replay_length_text(std::uint32_t seconds) {
    // 120 gives "2 min", 90 gives "90s" and 0 gives "0s".
    if (seconds >= 60 && seconds % 60 == 0) {
        return std::to_string(seconds / 60) + " min";
    }
    return std::to_string(seconds) + "s";
}

std::uint32_t effective_replay_seconds(const Config& config) {
    // A longer clip_seconds in the settings is not shown as such, since the texts would promise
    // more than max_replay_seconds allows.
    return std::min<std::uint32_t>(config.clip_seconds, max_replay_seconds(config));
}

std::string tooltip_text(const Config& config, const std::vector<DesktopShortcut>& desktop) {
    const auto bound = std::find_if(desktop.begin(), desktop.end(), [](const DesktopShortcut& s) {
        return s.id == kMainSaveShortcutId;
    });
    const std::string& hotkey = bound != desktop.end() ? bound->trigger : config.hotkey;
    return fit_utf16_field("Glintora - " + replay_length_text(effective_replay_seconds(config)) +
                               " replay\n" + hotkey + " to save",
                           kTooltipCapacity);
}

std::string save_item_text(const Config& config) {
    return "Save last " + replay_length_text(effective_replay_seconds(config)) + "\t" +
           config.hotkey;
}

std::string label_without_shortcut_column(std::string_view text) {
    const auto tab = text.find('\t');
    if (tab == std::string_view::npos) {
        return std::string(text);
    }
    // Splits at the first tab only. An empty shortcut adds no brackets: "Save\t" becomes "Save".
    const std::string_view shortcut = text.substr(tab + 1);
    std::string label(text.substr(0, tab));
    if (!shortcut.empty()) {
        label += " (" + std::string(shortcut) + ")";
    }
    return label;
}

std::string clip_saved_text(const std::filesystem::path& clip, std::string_view note) {
    const std::string name = utf8_from_path_lossy(clip.filename());
    if (note.empty()) {
        return name + "\nClick to show in folder.";
    }
    return name + "\n" + std::string(note) + "\nClick to show in folder.";
}

std::string hotkey_unavailable_text(std::string_view hotkey) {
    return std::string(hotkey) +
           " is used by another app. Open Glintora to pick a different hotkey.";
}

std::string hotkey_taken_log_line(std::string_view hotkey) {
    return "hotkey " + std::string(hotkey) + " is taken";
}

namespace {

std::size_t units_of(char32_t c) {
    // Characters above U+FFFF take a surrogate pair in UTF-16.
    return c > 0xFFFF ? 2 : 1;
}

}  // namespace

std::string fit_utf16_field(std::string_view text, std::size_t capacity) {
    // A capacity of 0 needs its own case: subtracting 1 from an unsigned 0 would wrap to a huge
    // limit and cut nothing.
    const std::size_t limit = capacity == 0 ? 0 : capacity - 1;
    std::u32string characters = decode_utf8(text);
    std::size_t units = 0;
    std::size_t kept = 0;
    for (; kept < characters.size(); ++kept) {
        const std::size_t next = units + units_of(characters[kept]);
        // Example: capacity 4 leaves 3 units. After "ab" 2 are used, and an emoji of 2 would make
        // 4, so the text ends at "ab".
        if (next > limit) {
            break;
        }
        units = next;
    }
    // The cut falls between whole characters, so encoding again cannot leave part of a UTF-8
    // sequence at the end.
    characters.resize(kept);
    return encode_utf8(characters);
}

// Counts as fit_utf16_field does, so a text of at most capacity - 1 units here is not shortened
// there.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char32_t c : decode_utf8(text)) {
        units += units_of(c);
    }
    return units;
}

}  // namespace glintora
