/*
 * Opens files as sources, passing on any open error, and reads ranges from a memory view, filling
 * the whole output or failing.
 */
#include "media/byte_source.h"

#include <cstring>

namespace glintora {

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return file.error();
    }
    return FileSource(std::move(file).value());
}

Status MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
        return Error{"unexpected end of file"};
    }
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (!out.empty()) {
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }
    return {};
}

}  // namespace glintora
