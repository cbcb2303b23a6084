// A clip being written: a hidden temporary file in the clips folder that
// becomes the clip only once it is complete and on the device. Until then
// the library never lists it, and a clip that is not published (its write
// failed, or the save gave up) is removed with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/folder.h"
#include "base/result.h"
#include "media/byte_sink.h"

namespace glintora {

// The temporary name of a clip "{base}.mp4" being written: hidden, and
// without the ".mp4" the library looks for.
std::string pending_clip_name(std::string_view base, unsigned attempt);

// Removes the temporary files of clips whose save never finished (the
// program ended mid-write) that were last written before
// `older_than_filetime` (100 ns units since 1601 UTC), so that a save still
// running elsewhere keeps its file. Returns how many went.
std::size_t remove_abandoned_pending_clips(const std::filesystem::path& folder,
                                           std::int64_t older_than_filetime);

class PendingClip {
  public:
    // Creates the temporary file in `folder` (which exists). The error
    // carries the system's text.
    static Result<std::unique_ptr<PendingClip>> create(const std::filesystem::path& folder,
                                                       std::string_view base);
    ~PendingClip();
    PendingClip(const PendingClip&) = delete;
    PendingClip& operator=(const PendingClip&) = delete;

    PositionedSink& sink() { return *sink_; }

    // Writes out, syncs and closes the file, then gives it the first free
    // name of "{base}.mp4", "{base} (2).mp4", ... The folder's entries are
    // left for the caller to sync.
    Result<std::filesystem::path> publish();

  private:
    PendingClip(Folder folder, std::string temporary, std::string base,
                std::unique_ptr<FileSink> sink);

    Folder folder_;
    std::string temporary_;  // the name inside folder_
    std::string base_;
    std::unique_ptr<FileSink> sink_;
    bool published_ = false;
};

}  // namespace glintora
