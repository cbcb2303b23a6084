/*
 * Provides the POSIX side of the program's system services: error text, folder lookup, wall-clock
 * time, file replacement and an append-only file. Folder lookups go through environment_path and
 * fall back step by step until the temporary folder is left. Failures of the file operations are
 * reported through return values. AppendFile is the sole owner of its descriptor, and kNoHandle
 * marks an object that has none.
 */
#include "base/os.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "linux/umask_lock.h"

namespace glintora {

// Code 2, for instance, reads "No such file or directory (os error 2)".
std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace glintora

namespace glintora::os {

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so callers go on to their next choice
    // instead of using an empty path.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::filesystem::path temp_folder() {
    std::error_code error;
    // The error_code overload does not throw when the configured temporary directory does not
    // exist or is no directory.
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

std::filesystem::path settings_base_folder() {
    // APPDATA wins so that tests and portable set-ups can place the folder.
    if (auto appdata = environment_path("APPDATA")) {
        return *appdata;
    }
    // The XDG rules say that a relative path here is to be ignored, so it falls through to HOME.
    if (auto xdg = environment_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
        return *xdg;
    }
    if (auto home = environment_path("HOME")) {
        return *home / ".config";
    }
    return temp_folder();
}

std::int64_t system_time_filetime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
    // Counts 100 ns steps since 1601. One second and 500 ns after the Unix epoch add 10000000 + 5
    // to the constant.
    return kFiletimeAt1970 + static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename() replaces an existing target in a single step, but it fails when the two paths are
    // on different file systems.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    int fd = -1;
    {
        // The inner scope ends this object's lifetime as soon as the open() that may create the
        // file has returned.
        const FileCreation creating;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        return std::nullopt;
    }
    return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
    // Leaves the source without a descriptor, so its destructor does not close the one just taken
    // over.
    other.handle_ = kNoHandle;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    // Assigning an object to itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

AppendFile::~AppendFile() {
    close();
}

void AppendFile::close() {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(handle_));
        handle_ = kNoHandle;
    }
}

// May write less than `size`, so the caller has to continue from the returned count. The flag is
// true only when a signal interrupted the call before anything was written; other errors give {0,
// false}.
AppendFile::WriteOutcome AppendFile::write_some(const char* data, std::size_t size) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
        return {0, errno == EINTR};
    }
    return {static_cast<std::size_t>(n), false};
}

}  // namespace glintora::os
