// The program from start to exit: the process entry (log, first line,
// run_app, the start-up error box) and run_app, the start-up sequence, the
// message loop and the shutdown in its fixed order.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace glintora {

struct CommandLine {
    // "--background": no main window at start-up (when settings exist).
    bool background = false;
    // "--save-replay": hand "save" to the running instance; never start one.
    bool save_replay = false;
    // "--help" / "-h" and "--version": answered by the process entry.
    bool help = false;
    bool version = false;
};

// Options are matched exactly and case-sensitively, at any position. Any
// other argument is refused ("unknown option '{}'"), so a typo in a shortcut
// does not quietly do something else. `args` excludes the program path.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The exit status of a command line that was refused.
inline constexpr int kUsageStatus = 2;

// Whether the main window opens at start-up: unless "--background" was
// given and the settings file's size can be read (so a first run, with no
// settings yet, always shows the window).
bool opens_window_at_start(const CommandLine& command_line,
                           const std::filesystem::path& settings_file);

// "Glintora failed to start:\n{}"
std::string startup_error_text(const std::string& error);

// Start-up, the message loop and shutdown. Returns the process's exit
// status (1 for a hand-over request nobody took), or the error that stopped
// start-up.
Result<int> run_app(const CommandLine& command_line, AppParts& parts);

// The exit status of a start that failed.
inline constexpr int kStartupFailedStatus = 1;

// The process entry: opens the log, runs run_app (which writes "Glintora
// {version} starting", or the hand-over line for a second start), and on a
// start-up error logs "fatal: {}" and shows the error box (status
// kStartupFailedStatus). A refused command line is reported to the user
// (status kUsageStatus).
int app_main(const std::vector<std::string>& args, AppParts& parts);

// The platform's program: builds its parts and runs app_main over them.
// Defined by each backend.
int run_program(int argc, char** argv);

}  // namespace glintora
