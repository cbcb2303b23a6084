/*
 * Stores one short text token in a file and reads it back, with the same character check on both
 * sides. Writing goes through a temporary neighbour that is flushed and then renamed, so a reader
 * finds the old file or the complete new one. Reading turns every failure into an empty string,
 * while writing returns an error that says what went wrong.
 */
#include "linux/capture/screencast_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace glintora::portal {
namespace {

// Tokens are short UUID-like strings; anything much larger is not one.
constexpr off_t kMaxTokenBytes = 4096;

bool plain_token(const std::string& token) {
    if (token.empty()) {
        return false;
    }
    for (const char c : token) {
        // Accepts visible ASCII alone: a space (0x20) or DEL (0x7f) fails, and a UTF-8 byte fails
        // whether char is signed (negative) or unsigned (above 0x7e).
        if (c < 0x21 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

Error os_error(const std::string& what, int code) {
    return Error{what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace

std::filesystem::path screencast_token_path() {
    return settings_folder() / "screencast_token";
}

std::string read_screencast_token(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string token;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxTokenBytes) {
        token.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t got = read(fd, token.data(), token.size());
        token.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    close(fd);
    // write_screencast_token ends the text with a newline, which has to go before plain_token
    // runs, since 0x0a would fail it.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    return plain_token(token) ? token : std::string{};
}

Status write_screencast_token(const std::filesystem::path& path, const std::string& token) {
    if (!plain_token(token)) {
        return Error{"the portal returned an unusable restore token"};
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::filesystem::path temporary = path;
    temporary += ".new";
    // A leftover from an interrupted write may have other modes: start over.
    unlink(temporary.c_str());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return os_error("cannot write " + temporary.string(), errno);
    }
    const std::string text = token + "\n";
    const ssize_t written = write(fd, text.data(), text.size());
    // Saved at once because fsync and close may overwrite errno.
    const int write_error = errno;
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (written != static_cast<ssize_t>(text.size()) || !synced) {
        unlink(temporary.c_str());
        return os_error("cannot write " + temporary.string(), written < 0 ? write_error : EIO);
    }
    // The temporary file sits in the same folder because rename cannot cross filesystems.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        return os_error("cannot replace " + path.string(), code);
    }
    return {};
}

void remove_screencast_token(const std::filesystem::path& path) {
    unlink(path.c_str());
}

}  // namespace glintora::portal
