/*
 * Moves ownership of a file handle between objects and replaces whole files so that readers see
 * either the old or the new content. New bytes go to a temporary file beside the target, are
 * synced, and only then take over its name; the folder is synced last to make the rename itself
 * durable.
 */
#include "base/durable_file.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>

namespace glintora {

DurableFile::DurableFile(DurableFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNoHandle;
}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
    // Without this test a self-move would close the very handle it should keep.
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

DurableFile::~DurableFile() {
    (void)close();
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             FileAccess access) {
    // Unique per process and call, so concurrent writers never share a
    // temporary file; the final rename decides which complete file wins.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temporary;
    std::optional<DurableFile> file;
    // Only a name already taken leads to another try with the next counter value; other errors
    // return at once, and the 101st taken name gives up.
    for (int attempt = 0; !file; ++attempt) {
        temporary = path;
        temporary += ".tmp-" + std::to_string(stamp) + "-" + std::to_string(counter++);
        bool taken = false;
        auto opened = DurableFile::open(temporary, DurableFile::Mode::create_new, &taken, access);
        if (opened) {
            file.emplace(std::move(opened.value()));
        } else if (!taken || attempt >= 100) {
            return opened.error();
        }
    }
    Status status = file->write_all(bytes.data(), bytes.size());
    if (status) {
        status = file->sync();
    }
    (void)file->close();
    if (status) {
        status = replace_entry(temporary, path);
    }
    // Covers a failed write, sync or rename; the removal's own error is ignored so the original
    // one is reported.
    if (!status) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return status;
    }
    // A bare file name has an empty parent, so the current folder is synced. An error here is
    // returned although the new file is already in place.
    return sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

}  // namespace glintora
