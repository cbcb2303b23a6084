/*
 * Works on the entries of one opened folder through its descriptor, so the operations keep
 * reaching the same folder even if its path is renamed or replaced meanwhile. Names passed in must
 * be single components, which keeps them from leading out of the folder, and the opens relative to
 * it refuse links. Creating, reading, renaming and removing build on the small helpers at the top.
 * write_file_atomically combines them: it fills a temporary file made by create_file and renames
 * it over the final name.
 */
#include "base/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/base/read_descriptor.h"
#include "linux/base/umask_lock.h"

namespace glintora {
namespace {

// Deeper trees than this are not ours (a sidecar folder holds files only).
constexpr int kMaxRemoveDepth = 16;

Error error_from(int code) {
    return Error{os_error_text(code)};
}

// One plain name: no separators, not "." or "..".
bool is_single_name(const std::filesystem::path& name) {
    const std::string& text = name.native();
    return !text.empty() && text.find('/') == std::string::npos && text != "." && text != "..";
}

Error not_a_plain_name(const std::filesystem::path& name) {
    return Error{"\"" + name.string() + "\" is not a plain file name"};
}

// ELOOP is how O_NOFOLLOW reports a link; say so in words.
Error open_error(int code) {
    if (code == ELOOP) {
        return Error{"it is a symbolic link, which is not followed"};
    }
    return error_from(code);
}

// Adds close-on-exec and the refusal of links to each open made relative to a folder. `mode`
// matters only when the flags contain O_CREAT.
int open_at(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Removes a file, a link or a whole folder, children first, since a folder must be empty before it
// can go. An entry that is already missing counts as removed, so another process deleting the same
// tree does no harm.
Status remove_at(int folder, const char* name, int depth) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Status{} : Status{error_from(errno)};
    }
    if (!S_ISDIR(info.st_mode)) {
        // Files and links alike: the entry goes, a link's target stays.
        if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            return error_from(errno);
        }
        return {};
    }
    // The named entry is at depth 0. A folder at depth 16 is refused, but a plain file there is
    // still removed, as files are handled above.
    if (depth >= kMaxRemoveDepth) {
        return Error{"the folder is nested too deeply"};
    }
    const int fd = open_at(folder, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return error_from(errno);
    }
    // On success the listing owns `fd` and closedir closes it; only when fdopendir fails must it
    // be closed by hand.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const int code = errno;
        ::close(fd);
        return error_from(code);
    }
    Status status;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") {
            continue;
        }
        // A child that fails does not stop the loop, so the remaining siblings are still removed.
        // The last error is kept and the folder itself then stays.
        if (Status removed = remove_at(::dirfd(listing), entry->d_name, depth + 1); !removed) {
            status = removed;
        }
    }
    ::closedir(listing);
    if (!status) {
        return status;
    }
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return error_from(errno);
    }
    return {};
}

}  // namespace

// Unlike the opens by name below, this one follows a link in `path`, including at its last
// component.
Result<Folder> Folder::open(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return error_from(errno);
    }
    return Folder(path, fd);
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this check a self-move would close the descriptor the object still needs.
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

Folder::~Folder() {
    close();
}

void Folder::close() {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
    }
}

Result<Folder> Folder::child(const std::filesystem::path& name, bool create,
                             FileAccess access) const {
    if (!is_single_name(name)) {
        return not_a_plain_name(name);
    }
    const int folder = static_cast<int>(handle_);
    int fd = open_at(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && create) {
        int made = 0;
        {
            const FileCreation creating;
            made = ::mkdirat(folder, name.c_str(), access == FileAccess::owner_only ? 0700 : 0755);
        }
        if (made != 0 && errno != EEXIST) {
            return error_from(errno);
        }
        // A folder that another process created first (EEXIST) is accepted too. Opening it again
        // with O_DIRECTORY makes sure the name is really a folder and not a file or link that took
        // its place.
        fd = open_at(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (fd < 0) {
        return open_error(errno);
    }
    return Folder(path_ / name, fd);
}

Result<DurableFile> Folder::create_file(const std::filesystem::path& name, DurableFile::Mode mode,
                                        FileAccess access, bool* name_taken) const {
    if (name_taken != nullptr) {
        *name_taken = false;
    }
    if (!is_single_name(name)) {
        return not_a_plain_name(name);
    }
    const int folder = static_cast<int>(handle_);
    mode_t permissions = 0600;
    if (access == FileAccess::shared) {
        // Readable by the group or others only when they may enter the folder.
        struct stat info {};
        if (::fstat(folder, &info) == 0) {
            // A folder with mode 0750 gives a file 0640, one with 0755 gives 0644, and one with
            // 0700 leaves 0600. If fstat fails, the file stays private to the owner.
            permissions |= (info.st_mode & S_IXGRP) != 0 ? S_IRGRP : 0;
            permissions |= (info.st_mode & S_IXOTH) != 0 ? S_IROTH : 0;
        }
    }
    // The old entry is removed rather than emptied: programs that have it open keep their content,
    // a link goes without touching its target, and the new file gets the permissions worked out
    // above. A folder of that name makes this fail.
    if (mode == DurableFile::Mode::create_or_truncate && ::unlinkat(folder, name.c_str(), 0) != 0 &&
        errno != ENOENT) {
        return error_from(errno);
    }
    int fd = -1;
    int code = 0;
    {
        const FileCreation creating;
        // O_EXCL applies in both modes, so a name that reappears after the unlink is an error, not
        // a file to overwrite.
        fd = open_at(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, permissions);
        code = errno;
    }
    if (fd < 0) {
        if (name_taken != nullptr) {
            *name_taken = mode == DurableFile::Mode::create_new && code == EEXIST;
        }
        return open_error(code);
    }
    return DurableFile(fd);
}

// The order matters: write, sync, close, rename, then sync the folder. Renaming before the data is
// on disk could leave an empty or partial file under the final name after a crash.
Status Folder::write_file_atomically(const std::filesystem::path& name, std::string_view bytes,
                                     FileAccess access) const {
    if (!is_single_name(name)) {
        return not_a_plain_name(name);
    }
    // Shared by all calls in the process, so two threads that read the same clock value still get
    // different temporary names.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string temporary;
    std::optional<DurableFile> file;
    // Tries again only while the temporary name is taken, up to 101 times; other errors return at
    // once.
    for (int attempt = 0; !file; ++attempt) {
        temporary =
            name.native() + ".tmp-" + std::to_string(stamp) + "-" + std::to_string(counter++);
        bool taken = false;
        auto opened = create_file(temporary, DurableFile::Mode::create_new, access, &taken);
        if (opened) {
            file.emplace(std::move(opened.value()));
        } else if (!taken || attempt >= 100) {
            return opened.error();
        }
    }
    const int folder = static_cast<int>(handle_);
    Status status = file->write_all(bytes.data(), bytes.size());
    if (status) {
        status = file->sync();
    }
    // The close runs whatever happened before, but its error is reported only if the write and
    // sync succeeded, so the first failure wins.
    if (Status closed = file->close(); status) {
        status = closed;
    }
    // A link of the final name is replaced, never written through.
    if (status && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        status = error_from(errno);
    }
    // The final name has not been touched at this point, so dropping the temporary file leaves the
    // previous content as it was.
    if (!status) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return status;
    }
    // Makes the rename itself durable. An error from here on means the new content is already in
    // place but may not survive a power loss.
    if (::fsync(folder) != 0) {
        return error_from(errno);
    }
    return {};
}

std::optional<SharedReadFile> Folder::open_for_reading(const std::filesystem::path& name) const {
    if (!is_single_name(name)) {
        return std::nullopt;
    }
    const int fd =
        open_at(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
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

Result<std::string> Folder::read_whole_file(const std::filesystem::path& name, bool* missing,
                                            std::uint64_t max_bytes) const {
    if (missing != nullptr) {
        *missing = false;
    }
    if (!is_single_name(name)) {
        return not_a_plain_name(name);
    }
    const int fd =
        open_at(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        return open_error(errno);
    }
    // The descriptor now belongs to this call, which closes it on success and on failure.
    return read_whole_descriptor(fd, max_bytes);
}

Status Folder::rename_new(const std::filesystem::path& from, const std::filesystem::path& to,
                          bool* name_taken) const {
    if (!is_single_name(from)) {
        return not_a_plain_name(from);
    }
    if (!is_single_name(to)) {
        return not_a_plain_name(to);
    }
    const int folder = static_cast<int>(handle_);
    int code = 0;
    // The flag makes the check for an existing name and the rename one step; a separate check
    // first would let a file created in between be overwritten.
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) != 0) {
        code = errno;
        if (code == EINVAL || code == ENOSYS) {
            // A file system without the flag: a hard link fails on an
            // existing name just the same.
            code = ::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0 ? 0 : errno;
            if (code == 0) {
                ::unlinkat(folder, from.c_str(), 0);
            }
        }
    }
    if (code != 0) {
        if (name_taken != nullptr) {
            *name_taken = code == EEXIST;
        }
        return error_from(code);
    }
    return {};
}

Status Folder::remove_tree(const std::filesystem::path& name) const {
    if (!is_single_name(name)) {
        return not_a_plain_name(name);
    }
    // Starts at depth 0 and reports success when no entry has this name.
    return remove_at(static_cast<int>(handle_), name.c_str(), 0);
}

}  // namespace glintora
