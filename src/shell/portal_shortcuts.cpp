/*
 * Keeps the desktop portal's bindings in step with the settings. apply() builds the wanted list
 * and opens a session for it; the session then calls back through settled(), changed() and
 * activated(), which update the bindings or pass a press on to the shell. asked_ holds what was
 * requested and bound_ what the desktop granted, and the queries near the end compare the two. A
 * refusal leaves bound_ empty, so everything asked for counts as unbound.
 */
#include "shell/portal_shortcuts.h"

#include <algorithm>

#include "base/log.h"
#include "saving/save_lengths.h"
#include "shell/extra_hotkeys.h"
#include "shell/shell.h"

namespace glintora {
namespace {

constexpr const char* kX11OnlyAdvice =
    "in this Wayland session the hotkey works only in X11 programs: bind glintora "
    "--save-replay to a desktop shortcut to save from anywhere";

// What is left to the user for a shortcut the desktop did not bind.
std::string unbound_advice(const PortalShortcut& shortcut) {
    if (!shortcut.slot) {
        return kX11OnlyAdvice;
    }
    if (*shortcut.slot == kMarkHotkeySlot) {
        return "the icon's menu still marks the moment";
    }
    return "bind glintora --save-replay=" + std::to_string(shortcut.seconds) +
           " to a desktop shortcut to save it from anywhere";
}

}  // namespace

std::string save_length_shortcut_id(std::uint32_t seconds) {
    return "save-last-" + std::to_string(seconds);
}

std::vector<PortalShortcut> portal_shortcuts(const Config& config) {
    std::vector<PortalShortcut> shortcuts;
    shortcuts.push_back({std::string(kMainSaveShortcutId), "Save the replay",
                         parse_hotkey(config.hotkey), std::nullopt, 0});
    for (std::size_t i = 0; i < config.save_lengths.size() && i < kMaxSaveLengths; ++i) {
        const SaveLength& length = config.save_lengths[i];
        std::string id = save_length_shortcut_id(length.seconds);
        // A length listed twice would ask for the same id twice, so the first row wins and its
        // hotkey is the preferred one. The slot stays the settings row: lengths 30, 30, 60 give
        // slots 0 and 2, not 0 and 1.
        const bool repeated = std::any_of(shortcuts.begin(), shortcuts.end(),
                                          [&](const PortalShortcut& s) { return s.id == id; });
        if (repeated) {
            continue;
        }
        shortcuts.push_back({std::move(id), save_length_text(length.seconds),
                             parse_hotkey(length.hotkey), i, length.seconds});
    }
    if (!config.mark_hotkey.empty()) {
        shortcuts.push_back({std::string(kMarkShortcutId), "Mark the moment",
                             parse_hotkey(config.mark_hotkey), kMarkHotkeySlot, 0});
    }
    return shortcuts;
}

void PortalShortcuts::apply(const Config& config) {
    if (!open_) {
        return;
    }
    std::vector<PortalShortcut> wanted = portal_shortcuts(config);
    // The comparison covers the preferred keys as well as the ids, so a changed hotkey also opens
    // a new session. A refused session counts as opened too: the same list is not asked for again.
    if (opened_ && wanted == asked_) {
        return;
    }
    // The old session goes first: its presses must not reach the new list.
    session_.reset();
    bound_.clear();
    // asked_ is filled and bound_ cleared before open_ runs, because the session may call
    // settled() from inside that call. Clearing bound_ afterwards would lose its result.
    asked_ = std::move(wanted);
    opened_ = true;
    session_ = open_(asked_, *this);
}

// Walks the list that was asked for, not the one reported, so an id nobody asked for is dropped
// and each missing one gets its own log line. A failure ignores `bound` and logs a single line
// instead.
void PortalShortcuts::settled(const std::vector<BoundShortcut>& bound, const std::string& failure) {
    bound_.clear();
    if (!failure.empty()) {
        log_line("hotkey: " + failure + "; " + kX11OnlyAdvice);
    } else {
        for (const PortalShortcut& shortcut : asked_) {
            const auto it = std::find_if(bound.begin(), bound.end(), [&](const BoundShortcut& b) {
                return b.id == shortcut.id;
            });
            if (it == bound.end()) {
                log_line("hotkey: the desktop did not bind \"" + shortcut.description + "\"; " +
                         unbound_advice(shortcut));
                continue;
            }
            // An empty trigger is stored as well: the presence of the id is what means bound, and
            // the trigger is only its description.
            bound_[shortcut.id] = it->trigger;
            log_line("hotkey: the desktop bound \"" + shortcut.description + "\"" +
                     (it->trigger.empty() ? std::string() : " to " + it->trigger));
        }
    }
    if (Shell* shell = shell_ ? shell_() : nullptr) {
        shell->desktop_shortcuts_changed();
    }
}

// Takes a partial update: shortcuts that are not named keep their triggers, and nothing is unbound
// here. The shell is told once after the loop, and not at all when every named trigger was already
// current.
void PortalShortcuts::changed(const std::vector<BoundShortcut>& shortcuts) {
    bool any = false;
    for (const BoundShortcut& change : shortcuts) {
        const PortalShortcut* shortcut = asked(change.id);
        if (shortcut == nullptr) {
            continue;
        }
        const auto bound = bound_.find(change.id);
        if (bound == bound_.end()) {
            // One the desktop left unbound and the user bound later in its
            // settings: its presses count from now on.
            bound_[change.id] = change.trigger;
            any = true;
            log_line("hotkey: the desktop bound \"" + shortcut->description + "\"" +
                     (change.trigger.empty() ? std::string() : " to " + change.trigger));
            continue;
        }
        if (bound->second == change.trigger) {
            continue;
        }
        bound->second = change.trigger;
        any = true;
        log_line("hotkey: the desktop changed \"" + shortcut->description + "\"" +
                 (change.trigger.empty() ? std::string() : " to " + change.trigger));
    }
    if (!any) {
        return;
    }
    if (Shell* shell = shell_ ? shell_() : nullptr) {
        shell->desktop_shortcuts_changed();
    }
}

void PortalShortcuts::activated(const std::string& id) {
    const PortalShortcut* shortcut = asked(id);
    Shell* shell = shell_ ? shell_() : nullptr;
    // A press that comes before settled() is dropped here, since bound_ is still empty then.
    if (shortcut == nullptr || !bound_.contains(id) || shell == nullptr) {
        return;
    }
    if (shortcut->slot) {
        shell->extra_hotkey_pressed(*shortcut->slot);
    } else {
        shell->hotkey_pressed();
    }
}

bool PortalShortcuts::main_unbound() const {
    return asks_desktop() && !bound_.contains(std::string(kMainSaveShortcutId));
}

std::vector<DesktopShortcut> PortalShortcuts::triggers() const {
    std::vector<DesktopShortcut> shortcuts;
    for (const PortalShortcut& shortcut : asked_) {
        const auto bound = bound_.find(shortcut.id);
        // A shortcut bound without a description is left out here, yet it is not in
        // unbound_lengths() either, because that one looks only at whether the id is present.
        if (bound != bound_.end() && !bound->second.empty()) {
            shortcuts.push_back({shortcut.id, shortcut.description, bound->second});
        }
    }
    return shortcuts;
}

std::vector<std::uint32_t> PortalShortcuts::unbound_lengths() const {
    std::vector<std::uint32_t> lengths;
    if (!asks_desktop()) {
        return lengths;
    }
    for (const PortalShortcut& shortcut : asked_) {
        if (shortcut.seconds != 0 && !bound_.contains(shortcut.id)) {
            lengths.push_back(shortcut.seconds);
        }
    }
    return lengths;
}

// The pointer leads into asked_, so it is valid only until apply() replaces that list.
const PortalShortcut* PortalShortcuts::asked(const std::string& id) const {
    const auto it = std::find_if(asked_.begin(), asked_.end(),
                                 [&](const PortalShortcut& s) { return s.id == id; });
    return it == asked_.end() ? nullptr : &*it;
}

}  // namespace glintora
