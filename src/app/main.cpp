// Process entry: answers --help and --version itself; the platform's
// program does the rest.
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/run_app.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef GLINTORA_VERSION
#error "GLINTORA_VERSION must be defined by the build"
#endif

namespace {

// The man page (packaging/glintora.1) lists the same options.
constexpr const char* kHelpText =
    "Usage: glintora [--background] [--save-replay[=SECONDS]]\n"
    "Glintora instant replay: keeps the last minutes of the screen and the sound\n"
    "in memory and saves them as an MP4 clip when the hotkey (Alt+F10) is pressed.\n"
    "\n"
    "  --background   start without opening the window (ignored on the first run,\n"
    "                 when no settings exist yet)\n"
    "  --save-replay  ask the running Glintora to save a clip; exits with status 1\n"
    "                 when none runs\n"
    "  --save-replay=SECONDS\n"
    "                 the same for the last SECONDS only (at most the replay length)\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Starting Glintora while it runs opens its window. The settings (config.toml)\n"
    "and the log (glintora.log) are in the settings folder, by default\n"
#ifdef _WIN32
    "%APPDATA%\\Glintora.\n";
#else
    "~/.config/Glintora.\n";
#endif

bool has_argument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], wanted) == 0) {
            return true;
        }
    }
    return false;
}

// Standard output; on Windows this GUI program has none when started from a
// console without redirection, so it borrows the parent's console, and shows
// a message box when there is no console at all.
void print_for_user(const std::string& text) {
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
            MessageBoxA(nullptr, text.c_str(), "Glintora", MB_ICONINFORMATION);
            return;
        }
        (void)std::freopen("CONOUT$", "w", stdout);
    }
#endif
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (has_argument(argc, argv, "--help") || has_argument(argc, argv, "-h")) {
        print_for_user(kHelpText);
        return 0;
    }
    if (has_argument(argc, argv, "--version")) {
        print_for_user(std::string("Glintora ") + GLINTORA_VERSION + "\n");
        return 0;
    }
    return glintora::run_program(argc, argv);
}
