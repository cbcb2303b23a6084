// Process entry: answers --help and --version itself; the platform's
// program does the rest.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/run_app.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef GLINTORA_VERSION
#error "GLINTORA_VERSION must be defined by the build"
#endif

namespace {

// The man page (packaging/glintora.1) lists the same options.
constexpr const char* kUsageLine = "Usage: glintora [--background] [--save-replay]\n";
constexpr const char* kHelpBody =
    "Glintora instant replay: keeps the last minutes of the screen and the sound\n"
    "in memory and saves them as an MP4 clip when the hotkey (Alt+F10) is pressed.\n"
    "\n"
    "  --background   start without opening the window (ignored on the first run,\n"
    "                 when no settings exist yet)\n"
    "  --save-replay  ask the running Glintora to save a clip; exits with status 1\n"
    "                 when none runs\n"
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

// Standard error; on Windows, where this GUI program usually has none, the
// same way as the help text.
void report_refused_command_line(const std::string& text) {
#ifdef _WIN32
    print_for_user(text);
#else
    std::fputs(text.c_str(), stderr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const auto command_line = glintora::parse_command_line(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)));
    if (!command_line) {
        report_refused_command_line("glintora: " + command_line.message() + "\n" + kUsageLine +
                                    "Try 'glintora --help' for more information.\n");
        return glintora::kUsageStatus;
    }
    if (command_line->help) {
        print_for_user(std::string(kUsageLine) + kHelpBody);
        return 0;
    }
    if (command_line->version) {
        print_for_user(std::string("Glintora ") + GLINTORA_VERSION + "\n");
        return 0;
    }
    return glintora::run_program(argc, argv);
}
