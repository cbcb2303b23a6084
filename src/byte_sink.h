// Append-only byte sinks for writers that produce a file front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "file_io.h"
#include "result.h"

namespace glintora {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Appends `bytes`; an error leaves the sink in an unspecified state.
    virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// Collects everything in memory.
class MemorySink final : public ByteSink {
  public:
    Status write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Empties the sink but keeps its memory for the next file.
    void clear() { bytes_.clear(); }
    void reserve(std::size_t size) { bytes_.reserve(size); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A file behind a 1 MiB buffer: few, large writes. Call finish() at the
// end; the destructor flushes and closes too but cannot report errors.
class FileSink final : public ByteSink {
  public:
    static constexpr std::size_t kBufferSize = 1 << 20;

    static Result<std::unique_ptr<FileSink>> create(
        const std::filesystem::path& path, OutputFile::Mode mode = OutputFile::Mode::Truncate);
    explicit FileSink(OutputFile file);
    ~FileSink() override;

    Status write(std::span<const std::uint8_t> bytes) override;
    // Writes out the buffered bytes.
    Status flush();
    // Flushes and closes the file.
    Status finish();

  private:
    OutputFile file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace glintora
