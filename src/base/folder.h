// A folder held open so that entries inside it are created, read and
// removed by name without following symbolic links (or, on Windows, reparse
// points): a link planted inside the clips folder or the settings folder
// can never redirect a write, a read or a delete to a file elsewhere.
// Implemented once per platform in src/linux/ and src/win/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/durable_file.h"
#include "base/result.h"
#include "base/shared_read_file.h"

namespace glintora {

class Folder {
  public:
    // Opens the folder at `path`. Links inside `path` are followed: it is a
    // place the user chose (the clips folder, the settings folder).
    static Result<Folder> open(const std::filesystem::path& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::filesystem::path& path() const { return path_; }

    // The sub-folder `name` (one component). A link of that name is
    // refused; a missing folder is created with `access` when `create`.
    Result<Folder> child(const std::filesystem::path& name, bool create, FileAccess access) const;

    // Creates the file `name` without following a link of that name.
    // create_or_truncate removes an existing entry first, so the file written
    // is always a new one (never the target of a planted link or hard link).
    // A `shared` file is never readable by a class of users the folder
    // keeps out.
    Result<DurableFile> create_file(const std::filesystem::path& name, DurableFile::Mode mode,
                                    FileAccess access, bool* name_taken = nullptr) const;

    // write_file_atomically inside this folder, the new file made with
    // `access`.
    Status write_file_atomically(const std::filesystem::path& name, std::string_view bytes,
                                 FileAccess access) const;

    // A regular file that is not a link; nothing otherwise.
    std::optional<SharedReadFile> open_for_reading(const std::filesystem::path& name) const;

    // read_whole_file of the entry `name`, refusing a link.
    Result<std::string> read_whole_file(const std::filesystem::path& name, bool* missing,
                                        std::uint64_t max_bytes) const;

    // Renames the entry `from` to `to` (both plain names inside this
    // folder) only when no entry `to` exists: `name_taken` (when given) is
    // set when one did, and nothing changes.
    Status rename_new(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool* name_taken = nullptr) const;

    // Removes `name` and, when it is a folder, everything in it. Links met on
    // the way are removed themselves, never what they point to.
    Status remove_tree(const std::filesystem::path& name) const;

  private:
    Folder(std::filesystem::path path, std::intptr_t handle)
        : path_(std::move(path)), handle_(handle) {}
    void close();

    std::filesystem::path path_;
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

// Opens `relative` (plain names, no "..") inside `base` for reading, one
// component at a time, refusing links at every step below `base`.
std::optional<SharedReadFile> open_inside(const std::filesystem::path& base,
                                          const std::filesystem::path& relative);

}  // namespace glintora
