// The per-user settings folder and the process-wide log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace glintora {

// "Glintora" under the per-user settings base. Computed on every call.
std::filesystem::path settings_folder();

// The log file inside `folder`, and the name of its predecessor.
std::filesystem::path log_path_in(const std::filesystem::path& folder);
std::filesystem::path old_log_path(const std::filesystem::path& log_path);

// Logs above this size are moved aside when the log is opened.
inline constexpr std::uintmax_t kLogRotationBytes = 2'097'152;

// Opens the log in the settings folder; called once at start-up, before the
// first line. Every failure is ignored: the program then runs without a log.
void open_log();

// Opens the log in `folder` instead, replacing any open log (tests and tools).
void open_log_in(const std::filesystem::path& folder);

// Closes the log; later lines are dropped. The program keeps its log open
// until it ends; tests use this to let go of their temporary folders.
void close_log();

// Appends "[{seconds since 1970}] {text}\n" to the log from any thread.
// Never fails; lines are dropped when there is no log.
void log_line(std::string_view text);

// Whole seconds since 1970 for a FILETIME-scale time; 0 at or before 1970.
std::int64_t unix_seconds_from_filetime(std::int64_t filetime);

// `text` with control characters written as escapes ("\n", "\r", "\x1b",
// "\u0085", "\u2028"), so it cannot break or forge a line.
void append_escaped(std::string& out, std::string_view text);

// The complete line as written for `text` at `filetime`: "[{seconds since
// 1970} {local date and time}] {text}" (without a local time when it is
// empty).
std::string format_log_line(std::int64_t filetime, std::string_view text,
                            std::string_view local_time = {});

}  // namespace glintora
