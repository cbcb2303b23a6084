// Process entry. For now it opens the log and says what exists; the
// recorder, tray and window join it as they are built.
#include <cstdio>
#include <string>

#include "base/log.h"

int main() {
    glintora::open_log();
    glintora::log_line(std::string("Glintora ") + GLINTORA_VERSION + " starting");
    const auto log = glintora::log_path_in(glintora::settings_folder());
    std::printf(
        "Glintora %s\n"
        "Log: %s\n"
        "Recording, the tray icon and the window are not built yet; "
        "only the log and settings folder exist.\n",
        GLINTORA_VERSION, log.string().c_str());
    glintora::log_line("exiting: nothing else is built yet");
    return 0;
}
