/*
 * Reads files at given offsets and maps them read-only into memory. Each object owns one resource,
 * a descriptor or a mapping, and marks itself empty on release, so closing or unmapping again does
 * nothing. Reads carry their own offset and share no file position.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace glintora {

namespace {
Error last_error() {
    return Error{os_error_text(errno)};
}
}  // namespace

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return last_error();
    }
    return InputFile(fd);
}

void InputFile::close() {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
    }
}

Result<std::uint64_t> InputFile::size() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        return last_error();
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// Shrinks `out` from the front as bytes arrive, so a short read simply continues further on. An
// empty `out` succeeds without touching the file; after an error `out` may be partly filled.
Status InputFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    while (!out.empty()) {
        const ssize_t n =
            ::pread(static_cast<int>(handle_), out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error{"unexpected end of file"};
        }
        out = out.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// mmap refuses a length of zero, so `size` must be positive here. The mapping stays valid after
// `file` is closed.
Result<MappedFile> MappedFile::map(const InputFile& file, std::uint64_t size) {
    if (size > SIZE_MAX) {
        return Error{os_error_text(EFBIG)};
    }
    void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                        static_cast<int>(file.handle_), 0);
    if (data == MAP_FAILED) {
        return last_error();
    }
    ::madvise(data, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    return MappedFile(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

void MappedFile::unmap() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace glintora
