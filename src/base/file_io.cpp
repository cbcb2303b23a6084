// The ownership steps of input files and mappings, the same on every
// platform; opening, closing and unmapping live with each platform's file
// code.
#include <utility>

#include "base/file_io.h"

namespace glintora {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return file.error();
    }
    auto size = file->size();
    if (!size) {
        return size.error();
    }
    if (*size == 0) {
        return MappedFile(nullptr, 0);
    }
    // The mapping outlives the file handle it was made from.
    return map(*file, *size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    unmap();
}

}  // namespace glintora
