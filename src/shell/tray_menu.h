// The tray icon's menu: its items, built anew each time it is shown, and
// the commands behind their ids.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "capture/recorder_control.h"
#include "page/app_services.h"
#include "saving/settings.h"

namespace glintora {

enum class MenuCommand : int {
    none = 0,  // the status line, and a dismissed menu
    save = 1,
    open_window = 2,
    open_clips_folder = 3,
    settings = 4,
    // The extra save lengths, in settings order (kMaxSaveLengths of them).
    save_length_1 = 5,
    save_length_2 = 6,
    save_length_3 = 7,
    save_length_4 = 8,
    exit = 9,
    mark_moment = 10,
};

// The save length a command stands for (0 ... kMaxSaveLengths - 1), if any.
std::optional<std::size_t> save_length_index(MenuCommand command);

struct MenuItem {
    enum class Kind { command, status, separator };
    Kind kind = Kind::command;
    MenuCommand id = MenuCommand::none;
    std::string text;
    bool grayed = false;
    bool is_default = false;  // shown bold; what a plain activation does

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// "Save last {length}\t{hotkey}"; one "Save last {N} s\t{hotkey}" per extra
// length; "Mark the moment\t{hotkey}"; the recorder's status line (grayed)
// while it runs; a separator; "Open Glintora" (default), "Open clips folder",
// "Settings"; a separator; "Exit". Where the desktop's portal bound a
// shortcut, `desktop` holds its trigger, shown in place of the setting's.
std::vector<MenuItem> build_tray_menu(const Config& config, const RecorderControl& recorder,
                                      const std::vector<DesktopShortcut>& desktop = {});

}  // namespace glintora
