/*
 * Opens files for reading and gives their bytes either by positioned reads or as a read-only
 * memory view. InputFile keeps the handle as an integer, with kNoHandle meaning closed. MappedFile
 * needs the open InputFile only while map runs; afterwards it holds just the view's address and
 * the size, until unmap gives the view back.
 */
#include "base/file_io.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace glintora {

namespace {

Error last_error() {
    return Error{os_error_text(static_cast<int>(GetLastError()))};
}
HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    return InputFile(reinterpret_cast<std::intptr_t>(file));
}

void InputFile::close() {
    if (handle_ != kNoHandle) {
        CloseHandle(as_handle(std::exchange(handle_, kNoHandle)));
    }
}

Result<std::uint64_t> InputFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(handle_), &size)) {
        return last_error();
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Fills the whole of out or returns an error, looping because ReadFile may deliver less than
// asked. Each request is capped at 1 GiB to fit a DWORD, so 2.5 GiB takes at least three. An empty
// span succeeds without touching the file.
Status InputFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    while (!out.empty()) {
        OVERLAPPED at{};
        // The offset goes in as two 32-bit halves: 0x140000000 gives Offset 0x40000000 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
        DWORD got = 0;
        if (!ReadFile(as_handle(handle_), out.data(), chunk, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                return Error{"unexpected end of file"};
            }
            return last_error();
        }
        if (got == 0) {
            return Error{"unexpected end of file"};
        }
        out = out.subspan(got);
        offset += got;
    }
    return {};
}

Result<MappedFile> MappedFile::map(const InputFile& file, std::uint64_t size) {
    // Zero sizes mean the whole file; CreateFileMappingW fails for an empty one.
    const HANDLE mapping =
        CreateFileMappingW(as_handle(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    const DWORD mapping_error = GetLastError();
    if (mapping == nullptr) {
        return Error{os_error_text(static_cast<int>(mapping_error))};
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const DWORD view_error = GetLastError();
    CloseHandle(mapping);  // the view keeps the mapping alive
    if (view == nullptr) {
        return Error{os_error_text(static_cast<int>(view_error))};
    }
    return MappedFile(static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size));
}

void MappedFile::unmap() {
    if (data_ != nullptr) {
        UnmapViewOfFile(data_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace glintora
