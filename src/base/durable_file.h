// Files written so that what is reported as saved is on the device: a
// writable file that can be synced, exclusive creation (the caller learns
// whether the name was taken), folder creation and atomic replacement.
// Every error text has the form "{system description} (os error {code})".
// Implemented once per platform in src/linux/ and src/win/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/os_error.h"
#include "base/result.h"

namespace glintora {

// Who may read what the program creates. On Windows the folder's access
// list decides in both cases.
enum class FileAccess {
    owner_only,  // the program's own files: settings, log, per-source audio
    shared,      // clips: as the user's umask allows (0644 and 0755 at most)
};

class DurableFile {
  public:
    enum class Mode {
        create_new,  // fails when any entry of that name exists
        create_or_truncate,
    };

    // `name_taken` (when given) is set when create_new failed because an
    // entry of that name already exists.
    static Result<DurableFile> open(const std::filesystem::path& path, Mode mode,
                                    bool* name_taken = nullptr,
                                    FileAccess access = FileAccess::shared);

    DurableFile(DurableFile&& other) noexcept;
    DurableFile& operator=(DurableFile&& other) noexcept;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    ~DurableFile();

    Status write_all(const void* data, std::size_t size);
    // Overwrites bytes already written at `offset`; later write_all calls
    // still append where the last one ended.
    Status write_at(std::uint64_t offset, const void* data, std::size_t size);
    // Flushes the file's data and size to the device.
    Status sync();
    // The same, leaving out metadata a read back does not need (times):
    // fdatasync where the system has it.
    Status sync_data();
    // Asks the system to start writing [offset, offset + length) to the
    // device now, without waiting, so a later sync() has little left to do.
    // A no-op where the system has no such request.
    void start_writeback(std::uint64_t offset, std::uint64_t length);
    // Closes the handle; reports errors the system deferred to the close.
    Status close();

  private:
    friend class Folder;
    explicit DurableFile(std::intptr_t handle) : handle_(handle) {}

    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

// The whole content of a regular file. `missing` (when given) is set when
// the file does not exist. A file longer than `max_bytes` is an error, found
// without reading more than max_bytes + 1 bytes; so is anything that is not a
// regular file (a pipe or device could be endless or block the caller).
Result<std::string> read_whole_file(const std::filesystem::path& path, bool* missing = nullptr,
                                    std::uint64_t max_bytes = UINT64_MAX);

// Creates `folder` and its missing parents, the new ones with `access`. An
// existing folder is fine.
Status create_folders(const std::filesystem::path& folder, FileAccess access = FileAccess::shared);

// Makes the entries of `folder` (new names, renames) durable. A no-op where
// the file system does that with the file itself (Windows).
Status sync_folder(const std::filesystem::path& folder);

// Writes `bytes` to a temporary name beside `path`, syncs it, then moves it
// over `path`, so a crash leaves either the old file or the complete new one.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             FileAccess access = FileAccess::shared);

// Marks a file or folder hidden where the platform has such an attribute.
Status set_hidden(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to` (the replace is atomic on both
// platforms for files on one volume).
Status replace_entry(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace glintora
