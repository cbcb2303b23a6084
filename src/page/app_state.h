// The application state record of the main thread, as far as the page's
// commands use it. Only the main thread touches it.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "page/application_icons.h"
#include "saving/settings.h"

namespace glintora {

struct AppState {
    Config config;
    bool hotkey_ok = true;        // the save hotkey is registered
    bool export_running = false;  // an export job exists; a second one is refused
    // Why the clips folder's cleanup left it over its limit; "" when it did not.
    std::string cleanup_problem;
    // Files the cleanup left because Glintora did not save them, each
    // logged once a run rather than at every hourly pass.
    std::set<std::string> cleanup_skips_logged;
    // What the settings file held when the program last wrote or read it;
    // a file that differs was edited by hand. Absent: taken as `config`.
    std::optional<Config> settings_file;
    // The Audio page's application icons, made once each.
    ApplicationIcons application_icons;
};

}  // namespace glintora
