// Plain files for the media code: an output file written front to back and
// an input file read at offsets. Errors carry the system's description
// followed by " (os error {code})".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "os_error.h"
#include "result.h"

namespace glintora {

class OutputFile {
  public:
    enum class Mode {
        Truncate,  // create, or empty an existing file
        New,       // fail when the file exists
    };
    static Result<OutputFile> create(const std::filesystem::path& path, Mode mode = Mode::Truncate);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all of `bytes` or fails.
    Status write_all(std::span<const std::uint8_t> bytes);
    // Closes the handle; reports errors the system deferred to the close.
    Status close();

  private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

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
    explicit InputFile(std::intptr_t handle) : handle_(handle) {}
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
    void unmap();
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace glintora
