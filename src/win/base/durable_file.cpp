#include "base/durable_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace glintora {
namespace {

HANDLE to_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

Error last_error() {
    return Error{os_error_text(static_cast<int>(GetLastError()))};
}

Error too_long(std::uint64_t max_bytes) {
    return Error{"the file is longer than " + std::to_string(max_bytes) + " bytes"};
}

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool entry_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Result<DurableFile> DurableFile::open(const std::filesystem::path& path, Mode mode,
                                      bool* name_taken, FileAccess) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                mode == Mode::create_new ? CREATE_NEW : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (name_taken != nullptr) {
            // A folder of that name is refused with "access denied" instead.
            *name_taken = mode == Mode::create_new &&
                          (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
                           (code == ERROR_ACCESS_DENIED && entry_exists(path)));
        }
        return Error{os_error_text(static_cast<int>(code))};
    }
    return DurableFile(reinterpret_cast<std::intptr_t>(handle));
}

Status DurableFile::close() {
    if (handle_ == kNoHandle) {
        return {};
    }
    const HANDLE handle = to_handle(handle_);
    handle_ = kNoHandle;
    if (!CloseHandle(handle)) {
        return last_error();
    }
    return {};
}

Status DurableFile::write_all(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(to_handle(handle_), bytes, chunk, &written, nullptr)) {
            return last_error();
        }
        if (written == 0) {
            return Error{os_error_text(ERROR_DISK_FULL)};
        }
        bytes += written;
        size -= written;
    }
    return {};
}

Status DurableFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    // A positioned WriteFile on a synchronous handle also moves the file
    // pointer, so the append position is put back afterwards.
    LARGE_INTEGER append_at{};
    if (!SetFilePointerEx(to_handle(handle_), LARGE_INTEGER{}, &append_at, FILE_CURRENT)) {
        return last_error();
    }
    const auto* bytes = static_cast<const char*>(data);
    Status status;
    while (size > 0 && status) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(to_handle(handle_), bytes, chunk, &written, &at)) {
            status = last_error();
        } else if (written == 0) {
            status = Error{os_error_text(ERROR_DISK_FULL)};
        }
        bytes += written;
        offset += written;
        size -= written;
    }
    if (!SetFilePointerEx(to_handle(handle_), append_at, nullptr, FILE_BEGIN) && status) {
        status = last_error();
    }
    return status;
}

Status DurableFile::sync() {
    if (!FlushFileBuffers(to_handle(handle_))) {
        return last_error();
    }
    return {};
}

Status DurableFile::sync_data() {
    // Windows has no lighter flush for a handle than FlushFileBuffers.
    return sync();
}

void DurableFile::start_writeback(std::uint64_t, std::uint64_t) {
    // The cache manager's lazy writer already writes dirty pages behind us.
}

Status create_folders(const std::filesystem::path& folder, FileAccess access) {
    if (folder.empty() || is_folder(folder)) {
        return {};
    }
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        return {};
    }
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND && folder.has_parent_path() &&
        folder.parent_path() != folder) {
        if (Status parent = create_folders(folder.parent_path(), access); !parent) {
            return parent;
        }
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return {};
        }
        code = GetLastError();
    }
    if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) {
        return {};
    }
    return Error{os_error_text(static_cast<int>(code))};
}

Status sync_folder(const std::filesystem::path&) {
    return {};  // NTFS journals the folder entries with the file
}

Status set_hidden(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_error();
    }
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0 &&
        !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
        return last_error();
    }
    return {};
}

Status replace_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

}  // namespace glintora

namespace glintora {

Result<std::string> read_whole_file(const std::filesystem::path& path, bool* missing,
                                    std::uint64_t max_bytes) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (missing != nullptr) {
            *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        }
        return Error{os_error_text(static_cast<int>(code))};
    }
    // Pipes and devices (CON, NUL, ...) could be endless or block the caller.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return Error{"not a regular file"};
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
        CloseHandle(handle);
        return too_long(max_bytes);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a file that grew while read.
        const std::uint64_t room = max_bytes - std::min<std::uint64_t>(max_bytes, content.size());
        const DWORD wanted =
            room >= sizeof buffer ? DWORD{sizeof buffer} : static_cast<DWORD>(room + 1);
        DWORD n = 0;
        if (!ReadFile(handle, buffer, wanted, &n, nullptr)) {
            const DWORD code = GetLastError();
            CloseHandle(handle);
            return Error{os_error_text(static_cast<int>(code))};
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
        if (content.size() > max_bytes) {
            CloseHandle(handle);
            return too_long(max_bytes);
        }
    }
    CloseHandle(handle);
    return content;
}

}  // namespace glintora
