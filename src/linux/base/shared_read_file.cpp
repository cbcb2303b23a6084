/*
 * Reads a regular file through one descriptor, which open() obtains and hands to the object. Size,
 * modification stamp, seeks and reads all use that descriptor, so they keep concerning the opened
 * file even if its path is renamed or replaced meanwhile. seek() and read_some() share the
 * kernel's file offset: a read continues where the last read or seek left it.
 */
#include "base/shared_read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace glintora {

std::optional<SharedReadFile> SharedReadFile::open(const std::filesystem::path& path) {
    // Non-blocking so that a named pipe cannot hold the caller; it is then
    // refused below like every other non-regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return SharedReadFile(fd);
}

void SharedReadFile::close() {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(handle_));
        handle_ = kNoHandle;
    }
}

std::optional<std::uint64_t> SharedReadFile::size() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0 || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::int64_t> SharedReadFile::modified_stamp() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        return std::nullopt;
    }
    // Nanoseconds since 1970: 2 s and 5 ns give 2'000'000'005.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

bool SharedReadFile::seek(std::uint64_t position) {
    // off_t is signed, so a larger position would turn negative in the cast below.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    return ::lseek(static_cast<int>(handle_), static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::optional<std::size_t> SharedReadFile::read_some(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(static_cast<int>(handle_), buffer, capacity);
        // Zero is a success too: it means the end of the file, while nullopt means a read error.
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

}  // namespace glintora
