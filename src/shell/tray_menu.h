// The tray icon's menu: its items, built anew each time it is shown, and
// the commands behind their ids.
#pragma once

#include <string>
#include <vector>

#include "capture/recorder_control.h"
#include "saving/settings.h"

namespace glintora {

enum class MenuCommand : int {
    none = 0,  // the status line, and a dismissed menu
    save = 1,
    open_window = 2,
    open_clips_folder = 3,
    settings = 4,
    exit = 9,
};

struct MenuItem {
    enum class Kind { command, status, separator };
    Kind kind = Kind::command;
    MenuCommand id = MenuCommand::none;
    std::string text;
    bool grayed = false;
    bool is_default = false;  // shown bold; what a plain activation does

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// "Save last {length}\t{hotkey}"; the recorder's status line (grayed) while
// it runs; a separator; "Open Glintora" (default), "Open clips folder",
// "Settings"; a separator; "Exit".
std::vector<MenuItem> build_tray_menu(const Config& config, const RecorderControl& recorder);

}  // namespace glintora
