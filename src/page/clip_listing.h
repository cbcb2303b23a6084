// The clips page's list: the MP4 files of the clips folder, newest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glintora {

struct ClipEntry {
    std::string name;           // file name with its extension, as UTF-8
    std::uint64_t size = 0;     // bytes
    std::int64_t modified = 0;  // last write, whole seconds since 1970 UTC
};

// Every entry of `folder` whose name ends in ".mp4" (ASCII case ignored) and
// whose last write is not before 1970, sorted newest first; entries of the
// same second keep the listing's order. A folder that cannot be listed gives
// an empty list; entries that cannot be read are skipped. No file is opened.
std::vector<ClipEntry> list_clips(const std::filesystem::path& folder);

}  // namespace glintora
