// A regular file opened for reading while others may still read, write,
// rename or delete it (a clip can be played while it is written or deleted).
// Implemented once per platform in src/win/ and src/linux/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace glintora {

class SharedReadFile {
  public:
    // Nothing when the path is missing, not accessible, or not a regular
    // file (folders, devices, pipes).
    static std::optional<SharedReadFile> open(const std::filesystem::path& path);

    SharedReadFile(SharedReadFile&& other) noexcept;
    SharedReadFile& operator=(SharedReadFile&& other) noexcept;
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;
    ~SharedReadFile();

    // The length from the file's metadata; nothing when it cannot be read.
    std::optional<std::uint64_t> size() const;
    // The last write time in the platform's finest units: a stamp that
    // changes whenever the file is rewritten, not a calendar time.
    std::optional<std::int64_t> modified_stamp() const;
    bool seek(std::uint64_t position);
    // Up to `capacity` bytes at the current position: the count read, 0 at
    // the end of the file, nothing on failure. Interrupted reads are retried.
    std::optional<std::size_t> read_some(std::uint8_t* buffer, std::size_t capacity);

  private:
    friend class Folder;
    explicit SharedReadFile(std::intptr_t handle) : handle_(handle) {}
    void close();

    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

}  // namespace glintora
