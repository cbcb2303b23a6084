// Where an export is written: a hidden temporary file beside the source
// clip that takes the export's name only once it is complete, so the clips
// folder never shows half an export and a failed one leaves nothing behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "media/byte_sink.h"

namespace glintora {

// A temporary file left unwritten this long is an interrupted export's.
inline constexpr std::chrono::hours kStaleExportAge{1};

class PendingExportFile {
  public:
    // A new temporary file in `folder`, after removing the stale ones
    // interrupted exports left there; the error is the system's text.
    static Result<PendingExportFile> create(const std::filesystem::path& folder);

    PendingExportFile(PendingExportFile&& other) noexcept;
    PendingExportFile& operator=(PendingExportFile&&) = delete;
    PendingExportFile(const PendingExportFile&) = delete;
    PendingExportFile& operator=(const PendingExportFile&) = delete;
    // Removes the temporary file unless it was published.
    ~PendingExportFile();

    // Written through a 1 MiB buffer.
    PositionedSink& sink() { return *sink_; }
    const std::filesystem::path& temporary_path() const { return temporary_; }

    // Writes out the buffer and puts the file on the device; the error is
    // the system's text.
    Status finish();

    // Moves the finished file to the first free export name for `source`
    // (export_path's rule), never over an existing file. The error is
    // "Couldn't create {path}: {system text}".
    Result<std::filesystem::path> publish(const std::filesystem::path& source,
                                          std::optional<std::string_view> name);

  private:
    PendingExportFile(std::filesystem::path temporary, std::unique_ptr<FileSink> sink)
        : temporary_(std::move(temporary)), sink_(std::move(sink)) {}

    std::filesystem::path temporary_;
    std::unique_ptr<FileSink> sink_;
    bool published_ = false;
};

}  // namespace glintora
