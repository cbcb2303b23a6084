// Append-only byte sinks for writers that produce a file front to back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/durable_file.h"
#include "base/result.h"

namespace glintora {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Appends `bytes`; an error leaves the sink in an unspecified state.
    virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// A sink that can also go back and overwrite what it already holds, for
// writers that leave room for an index they learn only at the end.
class PositionedSink : public ByteSink {
  public:
    // Bytes appended so far.
    virtual std::uint64_t size() const = 0;
    // Overwrites [offset, offset + bytes.size()), which lies within size().
    virtual Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// Collects everything in memory.
class MemorySink final : public PositionedSink {
  public:
    Status write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::uint64_t size() const override { return bytes_.size(); }
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
            return Error{"write beyond the end of the data"};
        }
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
        return {};
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Empties the sink but keeps its memory for the next file.
    void clear() { bytes_.clear(); }
    void reserve(std::size_t size) { bytes_.reserve(size); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A file behind a 512 KiB buffer: few, large writes. Call finish() at the
// end; the destructor flushes and closes too but cannot report errors.
class FileSink final : public PositionedSink {
  public:
    // Not larger: Linux serves a write of 1 MiB or more with large cache
    // pages that it clears first, which made writing a clip three times as
    // costly as with 512 KiB writes.
    static constexpr std::size_t kBufferSize = 512 << 10;
    // With Sync::on_finish, writeback to the device is started every this
    // many bytes, so the disk works while the rest of the file is produced
    // instead of all at the end.
    static constexpr std::uint64_t kWritebackStep = 8 << 20;

    enum class Sync {
        none,       // finish() leaves the bytes to the system's cache
        on_finish,  // finish() puts the bytes on the device before it returns
    };

    static Result<std::unique_ptr<FileSink>> create(
        const std::filesystem::path& path,
        DurableFile::Mode mode = DurableFile::Mode::create_or_truncate, Sync sync = Sync::none);
    FileSink(DurableFile file, Sync sync);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override;

    Status write(std::span<const std::uint8_t> bytes) override;
    std::uint64_t size() const override { return written_ + used_; }
    // Writes out the buffered bytes first, then overwrites in place.
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    // Writes out the buffered bytes.
    Status flush();
    // Flushes, syncs the file to the device when asked to, and closes it.
    Status finish();

  private:
    Status write_through(const std::uint8_t* data, std::size_t size);

    DurableFile file_;
    Sync sync_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;       // bytes handed to the file so far
    std::uint64_t writeback_to_ = 0;  // bytes whose writeback has been started
};

}  // namespace glintora
