// The few operating-system services the portable core needs, implemented
// once per platform in src/win/ and src/linux/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace glintora::os {

// A non-empty environment variable as a path (UTF-16 on Windows).
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder, always absolute: HOME (USERPROFILE on Windows)
// when it holds an absolute path, else the account's home from the system's
// user database. Absent when neither gives one.
std::optional<std::filesystem::path> home_folder();

// Whether `path` exists, is no link, and belongs to the user running this
// process (always true on Windows, whose per-user folders are not shared).
bool owned_by_current_user(const std::filesystem::path& path);

// The system's temporary folder.
std::filesystem::path temp_folder();

// The per-user folder under which "Glintora" keeps its settings and log.
std::filesystem::path settings_base_folder();

// Wall-clock time in 100 ns units since 1601-01-01 UTC (the FILETIME scale).
std::int64_t system_time_filetime();

// The local date and time of a FILETIME-scale time, "2026-05-01 18:30:00";
// empty when the system cannot tell.
std::string local_date_time(std::int64_t filetime);

// Moves `from` to `to`, replacing an existing `to`. False on failure.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file opened for appending only, created when missing, that other
// processes may read, write, rename or delete while it is open.
class AppendFile {
  public:
    static std::optional<AppendFile> open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    struct WriteOutcome {
        std::size_t written = 0;
        bool interrupted = false;  // nothing written, worth trying again
    };
    WriteOutcome write_some(const char* data, std::size_t size);

  private:
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    void close();

    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

}  // namespace glintora::os
