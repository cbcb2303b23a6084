/*
 * Finds the tracks of an MP4 once and then serves sample bytes by offset and size, checking each
 * range against the file size taken at opening.
 */
#include "export/clip_source.h"

#include <utility>

namespace glintora {

Result<ClipSource> ClipSource::open(const std::filesystem::path& path) {
    auto file = FileSource::open(path);
    if (!file) {
        return file.error();
    }
    return open(std::make_unique<FileSource>(std::move(file).value()));
}

Result<ClipSource> ClipSource::open(std::unique_ptr<ByteSource> source) {
    auto size = source->size();
    if (!size) {
        return size.error();
    }
    auto tracks = read_mp4(*source);
    if (!tracks) {
        return tracks.error();
    }
    return ClipSource(std::move(source), std::move(tracks).value(), *size);
}

Status ClipSource::read_at(const Mp4Sample& sample, std::span<std::uint8_t> out) {
    // Subtracting after the offset check cannot wrap, as offset + size could. With 1000 bytes, a
    // sample of 200 at 900 leaves 100 and is refused.
    if (sample.offset > size_ || size_ - sample.offset < sample.size) {
        return Error{kShortRead};
    }
    if (auto status = source_->read_at(sample.offset, out); !status) {
        // The file may have been cut short since it was opened.
        auto now = source_->size();
        // If the range no longer fits the present size, the cut is reported; otherwise the read's
        // own error is kept.
        if (now && (sample.offset > *now || *now - sample.offset < sample.size)) {
            return Error{kShortRead};
        }
        return status;
    }
    return {};
}

Result<SharedBytes> ClipSource::read(const Mp4Sample& sample) {
    std::span<std::uint8_t> writable;
    SharedBytes bytes = SharedBytes::allocate(sample.size, writable);
    if (auto status = read_at(sample, writable); !status) {
        return status.error();
    }
    return bytes;
}

Status ClipSource::read_into(const Mp4Sample& sample, std::vector<std::uint8_t>& out) {
    // Shrinking keeps the vector's capacity, so one buffer can serve many samples.
    out.resize(sample.size);
    return read_at(sample, out);
}

}  // namespace glintora
