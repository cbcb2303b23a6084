/*
 * Turns the settings and the recorder's present state into a flat list of items in display order.
 * Nothing is kept between calls, so a changed hotkey or length shows in the next list built.
 */
#include "shell/tray_menu.h"

#include "shell/tray_texts.h"

namespace glintora {

std::vector<MenuItem> build_tray_menu(const Config& config, const RecorderControl& recorder) {
    using Kind = MenuItem::Kind;
    std::vector<MenuItem> menu;
    menu.push_back({Kind::command, MenuCommand::save, save_item_text(config), false, false});
    // A stopped recorder gets no row at all, so later positions shift by one; commands are told
    // apart by id.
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
