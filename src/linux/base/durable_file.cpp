/*
 * Writes files whose content can be forced to disk, and handles the folder steps around them:
 * creating folders, syncing a folder's entries and renaming over an old file. Data goes through
 * write_all or write_at, then sync or sync_data, then close; a write that succeeded may still sit
 * in the page cache until a sync succeeds. Failures come back as the system's text for errno,
 * which is why codes are copied before another call can change them. The second half reads a whole
 * file into a string under a size limit.
 */
#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "linux/base/read_descriptor.h"
#include "linux/base/umask_lock.h"

namespace glintora {
namespace {

Error last_error() {
    return Error{os_error_text(errno)};
}

Error too_long(std::uint64_t max_bytes) {
    return Error{"the file is longer than " + std::to_string(max_bytes) + " bytes"};
}

// 0 or the errno of mkdir.
int make_folder(const std::filesystem::path& folder, FileAccess access) {
    const FileCreation creating;
    // The return value, errno included, is worked out before `creating` is destroyed, so its
    // destructor cannot alter the code.
    return ::mkdir(folder.c_str(), access == FileAccess::owner_only ? 0700 : 0755) == 0 ? 0 : errno;
}

// stat follows links, so a link to a folder counts as a folder; a failed stat counts as none.
bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<DurableFile> DurableFile::open(const std::filesystem::path& path, Mode mode,
                                      bool* name_taken, FileAccess access) {
    // A link at the last component is never followed (O_EXCL refuses one too).
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::create_new ? O_EXCL : O_TRUNC);
    int fd = -1;
    int code = 0;
    do {
        const FileCreation creating;
        fd = ::open(path.c_str(), flags, access == FileAccess::owner_only ? 0600 : 0644);
        // Copied while `creating` is still alive; the loop condition and the error below use this
        // copy, not errno.
        code = errno;
    } while (fd < 0 && code == EINTR);
    if (fd < 0) {
        // Written on failure only: true when create_new met an existing name, so the caller can
        // tell a clash from other errors and try another name.
        if (name_taken != nullptr) {
            *name_taken = mode == Mode::create_new && code == EEXIST;
        }
        return Error{os_error_text(code)};
    }
    return DurableFile(fd);
}

Status DurableFile::close() {
    if (handle_ == kNoHandle) {
        return {};
    }
    const int fd = static_cast<int>(handle_);
    // Cleared before the system call, so a second close() after a failure returns success instead
    // of closing a number that may by then belong to another file.
    handle_ = kNoHandle;
    // The descriptor is gone even when close() is interrupted.
    if (::close(fd) != 0 && errno != EINTR) {
        return last_error();
    }
    return {};
}

// A write may accept only part of the data: of 100 bytes it might take 60, and the next round
// passes the remaining 40. On an error the bytes already accepted stay in the file.
Status DurableFile::write_all(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error{os_error_text(ENOSPC)};
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// pwrite leaves the file position alone, so patching an earlier offset does not move where the
// next write_all continues.
Status DurableFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n =
            ::pwrite(static_cast<int>(handle_), bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error{os_error_text(ENOSPC)};
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status DurableFile::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) {
        return last_error();
    }
    return {};
}

// fdatasync may leave out metadata that reading the data back does not need, such as timestamps; a
// changed file size is still written.
Status DurableFile::sync_data() {
    if (::fdatasync(static_cast<int>(handle_)) != 0) {
        return last_error();
    }
    return {};
}

// Only starts sending dirty pages to the disk, so that a later sync has less to wait for. It
// promises no durability, and its result is ignored because sync still does the real work.
void DurableFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status create_folders(const std::filesystem::path& folder, FileAccess access) {
    if (folder.empty() || is_folder(folder)) {
        return {};
    }
    int code = make_folder(folder, access);
    if (code == 0) {
        return {};
    }
    // Only a missing parent leads to recursion. For a/b/c with just a present, mkdir of c gives
    // ENOENT, the call for a/b creates b, and c is tried again. The comparison with the parent
    // stops at the root, whose parent_path is itself.
    if (code == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        if (Status parent = create_folders(folder.parent_path(), access); !parent) {
            return parent;
        }
        code = make_folder(folder, access);
        if (code == 0) {
            return {};
        }
    }
    // Another process may have created it in between.
    if (code == EEXIST && is_folder(folder)) {
        return {};
    }
    return Error{os_error_text(code)};
}

// Syncing a file does not by itself make its directory entry durable; a new or renamed name needs
// this sync of the folder too.
Status sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return last_error();
    }
    const int result = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (result != 0) {
        return Error{os_error_text(code)};
    }
    return {};
}

Status set_hidden(const std::filesystem::path&) {
    return {};  // the leading dot of the name hides it
}

// rename swaps the name in one step, so a reader opening `to` finds the old file or the new one.
// Both paths must be on the same file system.
Status replace_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    return {};
}

}  // namespace glintora

namespace glintora {

Result<std::string> read_whole_file(const std::filesystem::path& path, bool* missing,
                                    std::uint64_t max_bytes) {
    int fd = -1;
    do {
        // Non-blocking so that opening a named pipe cannot wait for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        return last_error();
    }
    return read_whole_descriptor(fd, max_bytes);
}

// Takes over `fd` and closes it on each return, so callers must not use or close it afterwards.
Result<std::string> read_whole_descriptor(int fd, std::uint64_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return Error{os_error_text(code)};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{"not a regular file"};
    }
    // Turns away an oversized file before reading; the check inside the loop covers one that grows
    // after this.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return too_long(max_bytes);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a file that grew while read.
        const std::uint64_t room = max_bytes - std::min<std::uint64_t>(max_bytes, content.size());
        // With a limit of 10 and 10 bytes read, room is 0 and one byte is requested: getting it
        // makes 11 and fails, while end of file accepts the 10. Adding 1 only when room is below
        // the buffer size also keeps a maximal limit from overflowing.
        const std::size_t wanted =
            room >= sizeof buffer ? sizeof buffer : static_cast<std::size_t>(room + 1);
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return Error{os_error_text(code)};
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > max_bytes) {
            ::close(fd);
            return too_long(max_bytes);
        }
    }
    ::close(fd);
    return content;
}

}  // namespace glintora
