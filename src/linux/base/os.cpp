#include "base/os.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "linux/base/umask_lock.h"

namespace glintora {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

bool is_disk_full_error(std::string_view error_text) {
    return has_os_error_code(error_text, ENOSPC) || has_os_error_code(error_text, EDQUOT);
}

}  // namespace glintora

namespace glintora::os {

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
    if (auto home = environment_path("HOME"); home && home->is_absolute()) {
        return home;
    }
    // No usable HOME (a service, `env -i`): the account's own entry.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path home(found->pw_dir);
    if (!home.is_absolute()) {
        return std::nullopt;
    }
    return home;
}

bool owned_by_current_user(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

std::filesystem::path temp_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

namespace {

// A folder only this user can enter, and no link.
bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// With no home folder: this user's private folder under the shared
// temporary folder (the instance folder's). Another user may have made that
// name first to hand us settings or catch the log: then a fresh private
// folder serves this process instead.
std::filesystem::path private_temp_base() {
    const auto folder = temp_folder() / ("glintora-" + std::to_string(::getuid()));
    {
        const FileCreation creating;
        (void)::mkdir(folder.c_str(), 0700);
    }
    if (is_private_folder(folder)) {
        return folder;
    }
    static const std::filesystem::path fresh = [] {
        std::string name =
            (temp_folder() / ("glintora-" + std::to_string(::getuid()) + "-XXXXXX")).string();
        if (::mkdtemp(name.data()) == nullptr) {
            return std::filesystem::path("/dev/null/glintora");  // nowhere: no log, defaults
        }
        return std::filesystem::path(name);
    }();
    return fresh;
}

}  // namespace

std::filesystem::path settings_base_folder() {
    // APPDATA wins so that tests and portable set-ups can place the folder.
    if (auto appdata = environment_path("APPDATA")) {
        return *appdata;
    }
    if (auto xdg = environment_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
        return *xdg;
    }
    if (auto home = home_folder()) {
        return *home / ".config";
    }
    return private_temp_base();
}

std::int64_t system_time_filetime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
    return kFiletimeAt1970 + static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string local_date_time(std::int64_t filetime) {
    constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
    const std::time_t seconds = static_cast<std::time_t>((filetime - kFiletimeAt1970) / 10'000'000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) > 0 ? text : "";
}

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    int fd = -1;
    {
        const FileCreation creating;
        // Owner-only, and never through a link planted at the log's name.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        return std::nullopt;
    }
    // A log made earlier with a looser mode (by hand, or by a script under
    // the caller's umask) becomes owner-only too.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 07777) != 0600) {
        (void)::fchmod(fd, 0600);
    }
    return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNoHandle;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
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

AppendFile::WriteOutcome AppendFile::write_some(const char* data, std::size_t size) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
        return {0, errno == EINTR};
    }
    return {static_cast<std::size_t>(n), false};
}

}  // namespace glintora::os
