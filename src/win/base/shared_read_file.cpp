/*
 * Reads disk files piece by piece while other programs may still write, rename or delete them, as
 * open shares all three. seek sets the handle's file position, and read_some reads from there and
 * moves it on, so their order matters; size and modified_stamp leave it alone. Failures come back
 * as nullopt or false, without an error code.
 */
#include "base/shared_read_file.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace glintora {
namespace {

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::optional<SharedReadFile> SharedReadFile::open(const std::filesystem::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // Reserved device names (CON, NUL, COM1, ...) open devices, never files.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return std::nullopt;
    }
    return SharedReadFile(reinterpret_cast<std::intptr_t>(file));
}

void SharedReadFile::close() {
    if (handle_ != kNoHandle) {
        CloseHandle(as_handle(handle_));
        handle_ = kNoHandle;
    }
}

std::optional<std::uint64_t> SharedReadFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(handle_), &size) || size.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::int64_t> SharedReadFile::modified_stamp() const {
    FILETIME written{};
    if (!GetFileTime(as_handle(handle_), nullptr, nullptr, &written)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) |
                                     written.dwLowDateTime);
}

bool SharedReadFile::seek(std::uint64_t position) {
    // SetFilePointerEx takes a signed distance, so a position above 2^63 - 1 would turn negative.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return false;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

// May return less than capacity. For a capacity above 0, a result of 0 means the end of the file,
// while nullopt means the read failed. The clamp keeps a capacity of 4 GiB from becoming 0 in the
// DWORD.
std::optional<std::size_t> SharedReadFile::read_some(std::uint8_t* buffer, std::size_t capacity) {
    const auto chunk =
        static_cast<DWORD>(std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));
    DWORD read = 0;
    if (!ReadFile(as_handle(handle_), buffer, chunk, &read, nullptr)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(read);
}

}  // namespace glintora
