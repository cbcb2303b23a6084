/*
 * Builds the tray menu as plain data from the settings, the recorder's state and the shortcuts the
 * desktop bound. Each entry that has a hotkey looks it up by shortcut id in the desktop's list
 * first and falls back to the setting. The extra save lengths get consecutive command ids, which
 * save_length_index turns back into positions in the settings, so both functions depend on the
 * same id range.
 */
#include "shell/tray_menu.h"

#include <algorithm>

#include "saving/save_lengths.h"
#include "shell/portal_shortcuts.h"
#include "shell/tray_texts.h"

namespace glintora {
namespace {

// "{label}\t{hotkey}", or the label alone without a hotkey.
std::string with_shortcut(std::string label, const std::string& hotkey) {
    // The tab goes in only with a hotkey, so a length without one has no empty shortcut column.
    return hotkey.empty() ? label : label + "\t" + hotkey;
}

// The result points into the caller's vector, so it is good only while that vector is unchanged;
// null means the desktop did not bind this id.
const DesktopShortcut* find_desktop(const std::vector<DesktopShortcut>& desktop,
                                    std::string_view id) {
    const auto it = std::find_if(desktop.begin(), desktop.end(),
                                 [&](const DesktopShortcut& s) { return s.id == id; });
    return it == desktop.end() ? nullptr : &*it;
}

// The desktop's trigger for `id` where it bound one, else the setting.
std::string shown_hotkey(const std::vector<DesktopShortcut>& desktop, std::string_view id,
                         const std::string& setting) {
    // Being bound decides, not the trigger's text: a bound shortcut with an empty trigger hides
    // the setting's key, and the item shows its label alone.
    const DesktopShortcut* bound = find_desktop(desktop, id);
    return bound == nullptr ? setting : bound->trigger;
}

std::string save_item(const Config& config, const std::vector<DesktopShortcut>& desktop) {
    const DesktopShortcut* bound = find_desktop(desktop, kMainSaveShortcutId);
    if (bound == nullptr) {
        return save_item_text(config);
    }
    // Must keep the wording of save_item_text, which covers the case where the desktop bound
    // nothing.
    return "Save last " + replay_length_text(effective_replay_seconds(config)) + "\t" +
           bound->trigger;
}

}  // namespace

std::optional<std::size_t> save_length_index(MenuCommand command) {
    const int id = static_cast<int>(command);
    const int first = static_cast<int>(MenuCommand::save_length_1);
    // Example: save_length_3 is 7 and the first id is 5, so the index is 2. Ids outside the block,
    // such as exit (9), give no index.
    if (id >= first && id < first + static_cast<int>(kMaxSaveLengths)) {
        return static_cast<std::size_t>(id - first);
    }
    return std::nullopt;
}

std::vector<MenuItem> build_tray_menu(const Config& config, const RecorderControl& recorder,
                                      const std::vector<DesktopShortcut>& desktop) {
    using Kind = MenuItem::Kind;
    std::vector<MenuItem> menu;
    menu.push_back({Kind::command, MenuCommand::save, save_item(config, desktop), false, false});
    // Lengths beyond kMaxSaveLengths are left out, because their computed ids would run on into
    // exit and mark_moment.
    for (std::size_t i = 0; i < config.save_lengths.size() && i < kMaxSaveLengths; ++i) {
        const SaveLength& length = config.save_lengths[i];
        menu.push_back({Kind::command,
                        static_cast<MenuCommand>(static_cast<int>(MenuCommand::save_length_1) +
                                                 static_cast<int>(i)),
                        with_shortcut(save_length_text(length.seconds),
                                      shown_hotkey(desktop, save_length_shortcut_id(length.seconds),
                                                   length.hotkey)),
                        false, false});
    }
    menu.push_back({Kind::command, MenuCommand::mark_moment,
                    with_shortcut("Mark the moment",
                                  shown_hotkey(desktop, kMarkShortcutId, config.mark_hotkey)),
                    false, false});
    // The status line carries the id none and is grayed, so it is there to be read and stands for
    // no command.
    if (recorder.running()) {
        menu.push_back({Kind::status, MenuCommand::none, recorder.status_text(), true, false});
    }
    menu.push_back({Kind::separator, MenuCommand::none, "", false, false});
    menu.push_back({Kind::command, MenuCommand::open_window, "Open Glintora", false, true});
    menu.push_back(
        {Kind::command, MenuCommand::open_clips_folder, "Open clips folder", false, false});
    menu.push_back({Kind::command, MenuCommand::settings, "Settings", false, false});
    menu.push_back({Kind::separator, MenuCommand::none, "", false, false});
    menu.push_back({Kind::command, MenuCommand::exit, "Exit", false, false});
    return menu;
}

}  // namespace glintora
