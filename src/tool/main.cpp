// glintora-tool: diagnostic commands that run the program's own media code.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

#ifndef GLINTORA_VERSION
#error "GLINTORA_VERSION must be defined by the build"
#endif

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace glintora::tool {
namespace {

// One row per subcommand; `usage` is the text after the program name, and `run` gets the arguments
// after the subcommand.
struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args&);
};

// The usage text and the lookup in main both walk this table, so a new row makes a command known
// to both. Names are compared exactly, case included.
constexpr Command kCommands[] = {
    {"mux",
     "mux --codec h264|hevc|av1 --fps N --width W --height H -i VIDEO "
     "[--audio NAME=FILE[@OFFSET_HNS]]... -o OUT.mp4",
     run_mux},
    {"probe", "probe FILE.mp4", run_probe},
    {"config", "config [--file F]", run_config},
    {"serve", "serve DIR --path PATH [--range VALUE]", run_serve},
    {"record", "record --seconds N [--config FILE]", run_record},
    {"export",
     "export CLIP --start S --end E [--crop X,Y,W,H] [--volumes G1,G2,...] "
     "[--volume SOURCE=GAIN]... [--mix SOURCES|none] [--name NAME] [--max-size SIZE]",
     run_export},
};

// The man page (packaging/glintora-tool.1) lists the same commands.
int usage(std::FILE* out) {
    std::fputs("usage: glintora-tool COMMAND [ARGS]\ncommands:\n", out);
    for (const auto& command : kCommands) {
        // A string_view promises no terminator, so the length is passed as the precision, which
        // printf expects as an int.
        std::fprintf(out, "  glintora-tool %.*s\n", static_cast<int>(command.usage.size()),
                     command.usage.data());
    }
    std::fputs("  glintora-tool --help\n  glintora-tool --version\n", out);
    // The stream tells the two uses apart: help that was asked for goes to stdout and succeeds,
    // while usage shown for a mistake goes to stderr and returns 2, as refuse does.
    return out == stdout ? 0 : 2;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    // On Windows argv comes in the process's ANSI code page, which cannot hold every file name, so
    // the wide command line is split and converted instead.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        // With length -1 the size includes the terminator: "abc" needs 4 bytes and makes a string
        // of 3. A failed conversion gives 0 and leaves an empty argument, so the later ones keep
        // their positions.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    // The array and its strings are one allocation, freed by this one call; LocalFree accepts
    // null.
    LocalFree(wide);
    return args;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int fail(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "glintora-tool %s: %s\n", command.c_str(), message.c_str());
    return 1;
}

// Prints through fail and changes only the exit code, so scripts can tell wrong usage (2) from a
// failed command (1).
int refuse(const std::string& command, const std::string& message) {
    (void)fail(command, message);
    return 2;
}

}  // namespace glintora::tool

int main(int argc, char** argv) {
    using namespace glintora::tool;
    const auto args = utf8_arguments(argc, argv);
    // args[0] is the program name, so fewer than two entries means no command; the checks below
    // rely on args[1] being there.
    if (args.size() < 2) {
        return usage(stderr);
    }
    if (args[1] == "--help" || args[1] == "-h" || args[1] == "help") {
        return usage(stdout);
    }
    if (args[1] == "--version") {
        std::printf("glintora-tool %s\n", GLINTORA_VERSION);
        return 0;
    }
    for (const auto& command : kCommands) {
        if (args[1] == command.name) {
            // Drops the program and subcommand names; with nothing after them the command gets an
            // empty list.
            return command.run(Args(args.begin() + 2, args.end()));
        }
    }
    std::fprintf(stderr, "glintora-tool: unknown command '%s'\n", args[1].c_str());
    return usage(stderr);
}
