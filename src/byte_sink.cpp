/*
 * Gathers small writes in a fixed buffer and passes them to the file in order, once a piece no
 * longer fits or on a flush. The destructor drops the result of finishing, so a caller who needs
 * to learn of a failed last write must call finish() first.
 */
#include "byte_sink.h"

#include <cstring>

namespace glintora {

Result<std::unique_ptr<FileSink>> FileSink::create(const std::filesystem::path& path,
                                                   OutputFile::Mode mode) {
    auto file = OutputFile::create(path, mode);
    if (!file) {
        return file.error();
    }
    return std::make_unique<FileSink>(std::move(file).value());
}

FileSink::FileSink(OutputFile file)
    : file_(std::move(file)), buffer_(new std::uint8_t[kBufferSize]) {}

FileSink::~FileSink() {
    (void)finish();
}

Status FileSink::write(std::span<const std::uint8_t> bytes) {
    if (used_ + bytes.size() <= kBufferSize) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }
    // Earlier bytes must reach the file before this piece, whichever way it goes.
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    if (bytes.size() >= kBufferSize) {
        return file_.write_all(bytes);  // large pieces skip the buffer
    }
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return {};
}

Status FileSink::flush() {
    if (used_ == 0) {
        return {};
    }
    const std::size_t used = used_;
    // Reset before the write, so a later flush does not repeat bytes whose write failed.
    used_ = 0;
    return file_.write_all({buffer_.get(), used});
}

Status FileSink::finish() {
    auto flushed = flush();
    // The file is closed even after a failed flush, whose error then takes precedence.
    auto closed = file_.close();
    return flushed ? closed : flushed;
}

}  // namespace glintora
