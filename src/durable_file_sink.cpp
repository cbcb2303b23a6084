/*
 * Gathers small writes in memory and passes them on in one piece when the next would not fit,
 * while pieces of the buffer's size or more go straight to the file.
 */
#include "durable_file_sink.h"

#include <cstring>

namespace glintora {

DurableFileSink::DurableFileSink(DurableFile file)
    : file_(std::move(file)), buffer_(new std::uint8_t[kBufferSize]) {}

Status DurableFileSink::write(std::span<const std::uint8_t> bytes) {
    if (used_ + bytes.size() <= kBufferSize) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }
    // Buffered bytes come earlier in the file, so they must go out before a large piece does.
    if (Status flushed = flush(); !flushed) {
        return flushed;
    }
    if (bytes.size() >= kBufferSize) {
        return write_through(bytes.data(), bytes.size());  // large pieces skip the buffer
    }
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return {};
}

Status DurableFileSink::flush() {
    const std::size_t used = used_;
    // Cleared before the write, so bytes of a failed write are not sent again by a later flush.
    used_ = 0;
    return used == 0 ? Status{} : write_through(buffer_.get(), used);
}

Status DurableFileSink::write_through(const std::uint8_t* data, std::size_t size) {
    if (Status written = file_.write_all(data, size); !written) {
        return written;
    }
    written_ += size;
    if (written_ - writeback_to_ >= kWritebackStep) {
        file_.start_writeback(writeback_to_, written_ - writeback_to_);
        writeback_to_ = written_;
    }
    return {};
}

Status DurableFileSink::finish() {
    Status status = flush();
    if (status) {
        status = file_.sync();
    }
    // Closed on failure too; the sync is skipped when the flush failed, and that error is
    // returned.
    file_.close();
    return status;
}

}  // namespace glintora
