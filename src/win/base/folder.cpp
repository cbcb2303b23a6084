// Windows holds the folder by path; every entry below it is checked for a
// reparse point (symbolic link, junction) before it is used, and files are
// opened with FILE_FLAG_OPEN_REPARSE_POINT so a link is never followed.
#include "base/folder.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace glintora {
namespace {

constexpr int kMaxRemoveDepth = 16;

Error error_from(DWORD code) {
    return Error{os_error_text(static_cast<int>(code))};
}

// Accepts just one path component, so path_ / name stays directly below the folder. The colon is
// refused along with the separators because it introduces a drive (C:x) or an alternate stream
// (a.txt:s). "." and ".." would mean the folder itself or its parent.
bool is_single_name(const std::filesystem::path& name) {
    const std::wstring& text = name.native();
    return !text.empty() && text.find_first_of(L"/\\:") == std::wstring::npos && text != L"." &&
           text != L"..";
}

Error not_a_plain_name() {
    return Error{"not a plain file name"};
}

// INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a failed query would pass
// for a link.
bool is_reparse_point(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Deletes a file, a link or a folder tree, children before parent. A missing path counts as
// success, so a removal can be repeated. A failing entry does not stop its siblings: they are
// still tried, the last failure is returned and the folder itself stays.
Status remove_path(const std::filesystem::path& path, int depth) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Status{}
                                                                            : error_from(code);
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Must come before the listing below, which would otherwise walk through a junction and delete
    // the contents of its target.
    if (!folder || is_reparse_point(attributes)) {
        // A link (to a file or a folder) goes itself; its target stays.
        const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        return removed ? Status{} : error_from(GetLastError());
    }
    // remove_tree starts at 0, so folders at depths 0 to 15 are emptied and one at depth 16 is
    // refused. Files and links at depth 16 still go, as they returned above.
    if (depth >= kMaxRemoveDepth) {
        return Error{"the folder is nested too deeply"};
    }
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((path / L"*").c_str(), &entry);
    Status status;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                // Jumps to the FindNextFileW condition, so the loop still advances. Descending
                // into these two would revisit this folder or climb to its parent.
                continue;
            }
            if (Status removed = remove_path(path / name, depth + 1); !removed) {
                status = removed;
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    if (!status) {
        return status;
    }
    // Also reached when the listing could not start; RemoveDirectoryW then fails by itself if the
    // folder is not empty.
    return RemoveDirectoryW(path.c_str()) ? Status{} : error_from(GetLastError());
}

}  // namespace

Result<Folder> Folder::open(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return error_from(GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return error_from(ERROR_DIRECTORY);
    }
    return Folder(path, 0);
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

Folder::~Folder() = default;

// Nothing to release: open and child build a Folder from a path and 0, with no system handle
// behind it.
void Folder::close() {}

Result<Folder> Folder::child(const std::filesystem::path& name, bool create, FileAccess) const {
    if (!is_single_name(name)) {
        return not_a_plain_name();
    }
    const auto path = path_ / name;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && create) {
        // Another process may make the folder between the query and this call, so
        // ERROR_ALREADY_EXISTS is not a failure. The attributes are read again and the checks
        // below decide.
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return error_from(GetLastError());
        }
        attributes = GetFileAttributesW(path.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return error_from(GetLastError());
    }
    // Tested before the directory bit, since a junction carries both bits and would pass for a
    // plain folder.
    if (is_reparse_point(attributes)) {
        return Error{"it is a link, which is not followed"};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return error_from(ERROR_DIRECTORY);
    }
    return Folder(path, 0);
}

Result<DurableFile> Folder::create_file(const std::filesystem::path& name, DurableFile::Mode mode,
                                        FileAccess access, bool* name_taken) const {
    if (name_taken != nullptr) {
        *name_taken = false;
    }
    if (!is_single_name(name)) {
        return not_a_plain_name();
    }
    const auto path = path_ / name;
    // Passing kMaxRemoveDepth limits remove_path to a file or a link: for a real folder, 16 >= 16
    // returns the error before anything is listed, so its contents stay. Once the name is clear,
    // this mode too ends in the create_new open below.
    if (mode == DurableFile::Mode::create_or_truncate) {
        // A new file every time: a link of that name goes, its target stays.
        if (Status removed = remove_path(path, kMaxRemoveDepth); !removed) {
            return removed.error();
        }
    }
    // CREATE_NEW never follows a link of that name.
    return DurableFile::open(path, DurableFile::Mode::create_new, name_taken, access);
}

Status Folder::write_file_atomically(const std::filesystem::path& name, std::string_view bytes,
                                     FileAccess access) const {
    if (!is_single_name(name)) {
        return not_a_plain_name();
    }
    // MoveFileEx replaces a link of the final name rather than its target.
    return glintora::write_file_atomically(path_ / name, bytes, access);
}

std::optional<SharedReadFile> Folder::open_for_reading(const std::filesystem::path& name) const {
    if (!is_single_name(name)) {
        return std::nullopt;
    }
    const auto path = path_ / name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The checks run on the open handle, not on the path, so they describe the very object that
    // will be read, even if the name is given to another file meanwhile. A refused handle is
    // closed here; an accepted one passes to the SharedReadFile.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        return std::nullopt;
    }
    return SharedReadFile(reinterpret_cast<std::intptr_t>(file));
}

Result<std::string> Folder::read_whole_file(const std::filesystem::path& name, bool* missing,
                                            std::uint64_t max_bytes) const {
    if (missing != nullptr) {
        *missing = false;
    }
    if (!is_single_name(name)) {
        return not_a_plain_name();
    }
    const auto path = path_ / name;
    // A missing file does not count as a link here, so it goes on to the shared reader together
    // with the missing flag.
    if (is_reparse_point(GetFileAttributesW(path.c_str()))) {
        return Error{"it is a link, which is not followed"};
    }
    return glintora::read_whole_file(path, missing, max_bytes);
}

Status Folder::rename_new(const std::filesystem::path& from, const std::filesystem::path& to,
                          bool* name_taken) const {
    if (!is_single_name(from) || !is_single_name(to)) {
        return not_a_plain_name();
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    if (!MoveFileExW((path_ / from).c_str(), (path_ / to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        // Written just when the move fails; after success or a refused name the caller's value is
        // unchanged.
        if (name_taken != nullptr) {
            *name_taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
        }
        return error_from(code);
    }
    return {};
}

Status Folder::remove_tree(const std::filesystem::path& name) const {
    if (!is_single_name(name)) {
        return not_a_plain_name();
    }
    return remove_path(path_ / name, 0);
}

}  // namespace glintora
