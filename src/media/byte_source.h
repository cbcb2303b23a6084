// Random-access byte sources for readers that seek over media data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace glintora {

// Lets a reader work the same way over a file or over bytes in memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Returns a Result so that a file can report an error; the memory version always succeeds.
    virtual Result<std::uint64_t> size() = 0;
    // Fills `out` from `offset`; running past the end is an error.
    virtual Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class FileSource final : public ByteSource {
  public:
    static Result<FileSource> open(const std::filesystem::path& path);
    Result<std::uint64_t> size() override { return file_.size(); }
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return file_.read_exact_at(offset, out);
    }

  private:
    // Private, so outside code starts from open() and gets a source only when the file did open.
    explicit FileSource(InputFile file) : file_(std::move(file)) {}
    InputFile file_;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    Result<std::uint64_t> size() override { return std::uint64_t{bytes_.size()}; }
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

  private:
    // A view, not a copy: the caller's bytes must outlive this source and stay where they are.
    std::span<const std::uint8_t> bytes_;
};

}  // namespace glintora
