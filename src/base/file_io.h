// Plain files for the media code to read: an input file read at offsets and
// a whole file mapped into memory (files are written through DurableFile).
// Errors carry the system's description followed by " (os error {code})".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/os_error.h"
#include "base/result.h"

namespace glintora {

class InputFile {
  public:
    static Result<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    Result<std::uint64_t> size() const;
    // Fills `out` from `offset`; reaching the end of the file first is an error.
    Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

  private:
    friend class MappedFile;
    explicit InputFile(std::intptr_t handle) : handle_(handle) {}
    void close();
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

// A whole file mapped read-only into memory. An empty file maps to no bytes.
class MappedFile {
  public:
    static Result<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Maps the first `size` bytes (not zero) of an open file.
    static Result<MappedFile> map(const InputFile& file, std::uint64_t size);
    void unmap();
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace glintora
