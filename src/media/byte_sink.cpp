/*
 * Gathers appended bytes in a buffer and hands them to a DurableFile in large pieces. Once a piece
 * no longer fits, flush() empties the buffer through write_through(), which counts the bytes in
 * written_ and, with Sync::on_finish, starts writeback as the file grows. The logical size is
 * written_ plus used_, so write_at() has to flush before it overwrites.
 */
#include "media/byte_sink.h"

#include <cstring>

namespace glintora {

Result<std::unique_ptr<FileSink>> FileSink::create(const std::filesystem::path& path,
                                                   DurableFile::Mode mode, Sync sync) {
    auto file = DurableFile::open(path, mode);
    if (!file) {
        return file.error();
    }
    return std::make_unique<FileSink>(std::move(file).value(), sync);
}

FileSink::FileSink(DurableFile file, Sync sync)
    : file_(std::move(file)), sync_(sync), buffer_(new std::uint8_t[kBufferSize]) {}

FileSink::~FileSink() {
    (void)flush();
    (void)file_.close();
}

Status FileSink::write(std::span<const std::uint8_t> bytes) {
    if (used_ + bytes.size() <= kBufferSize) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }
    // Flushing first keeps the byte order: a large piece goes straight to the file and must land
    // behind what was buffered before it.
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

Status FileSink::flush() {
    // used_ is cleared before the write, so a later flush, such as the destructor's, does not
    // repeat these bytes even when this one fails.
    const std::size_t used = used_;
    used_ = 0;
    return used == 0 ? Status{} : write_through(buffer_.get(), used);
}

Status FileSink::write_through(const std::uint8_t* data, std::size_t size) {
    if (Status written = file_.write_all(data, size); !written) {
        return written;
    }
    written_ += size;
    // Early writeback only shortens the final sync; without one it would
    // just make the disk busy sooner.
    if (sync_ == Sync::on_finish && written_ - writeback_to_ >= kWritebackStep) {
        file_.start_writeback(writeback_to_, written_ - writeback_to_);
        writeback_to_ = written_;
    }
    return {};
}

Status FileSink::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Comparing against size() - offset avoids the overflow that offset + bytes.size() could have.
    if (offset > size() || bytes.size() > size() - offset) {
        return Error{"write beyond the end of the file"};
    }
    if (Status flushed = flush(); !flushed) {
        return flushed;
    }
    return file_.write_at(offset, bytes.data(), bytes.size());
}

Status FileSink::finish() {
    Status status = flush();
    if (status && sync_ == Sync::on_finish) {
        status = file_.sync();
    }
    // The file is closed even after a failed flush or sync, and the earliest error is the one
    // returned.
    Status closed = file_.close();
    return status ? closed : status;
}

}  // namespace glintora
