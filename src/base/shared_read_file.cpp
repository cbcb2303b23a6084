// The ownership steps of a shared read handle, the same on every platform;
// opening and closing live with each platform's file code.
#include "base/shared_read_file.h"

namespace glintora {

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNoHandle;
}

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

SharedReadFile::~SharedReadFile() {
    close();
}

}  // namespace glintora
