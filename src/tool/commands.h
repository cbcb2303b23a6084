// The subcommands of glintora-tool. Each takes its arguments (without the
// program and subcommand names) as UTF-8 and returns the exit code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace glintora::tool {

using Args = std::vector<std::string>;

int run_mux(const Args& args);
int run_probe(const Args& args);
int run_config(const Args& args);
int run_serve(const Args& args);
int run_record(const Args& args);
int run_export(const Args& args);

// A path from UTF-8 text (the command line is converted to UTF-8 first).
inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Prints "glintora-tool {command}: {message}" to stderr; returns exit code 1.
int fail(const std::string& command, const std::string& message);

// The same for an argument the command does not take (`message` carries the
// usage); returns exit code 2, as for an unknown command.
int refuse(const std::string& command, const std::string& message);

}  // namespace glintora::tool
