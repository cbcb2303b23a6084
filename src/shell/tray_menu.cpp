#include "shell/tray_menu.h"

#include "saving/save_lengths.h"
#include "shell/tray_texts.h"

namespace glintora {
namespace {

// "{label}\t{hotkey}", or the label alone without a hotkey.
std::string with_shortcut(std::string label, const std::string& hotkey) {
    return hotkey.empty() ? label : label + "\t" + hotkey;
}

}  // namespace

std::optional<std::size_t> save_length_index(MenuCommand command) {
    const int id = static_cast<int>(command);
    const int first = static_cast<int>(MenuCommand::save_length_1);
    if (id >= first && id < first + static_cast<int>(kMaxSaveLengths)) {
        return static_cast<std::size_t>(id - first);
    }
    return std::nullopt;
}

std::vector<MenuItem> build_tray_menu(const Config& config, const RecorderControl& recorder) {
    using Kind = MenuItem::Kind;
    std::vector<MenuItem> menu;
    menu.push_back({Kind::command, MenuCommand::save, save_item_text(config), false, false});
    for (std::size_t i = 0; i < config.save_lengths.size() && i < kMaxSaveLengths; ++i) {
        const SaveLength& length = config.save_lengths[i];
        menu.push_back({Kind::command,
                        static_cast<MenuCommand>(static_cast<int>(MenuCommand::save_length_1) +
                                                 static_cast<int>(i)),
                        with_shortcut(save_length_text(length.seconds), length.hotkey), false,
                        false});
    }
    menu.push_back({Kind::command, MenuCommand::mark_moment,
                    with_shortcut("Mark the moment", config.mark_hotkey), false, false});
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
