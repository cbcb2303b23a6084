// Room on the disk for a clip: what a clip will take, checked before it is
// written, and the words a full disk is reported in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media/buffer.h"

namespace glintora {

// Bytes free for the user on the disk holding `folder`; absent when the
// system cannot tell.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
std::optional<std::uint64_t> free_space_of(const std::filesystem::path& folder);

// About what the clip of `snapshot` takes on disk: the media, its index,
// and the per-source files when `per_source`.
std::uint64_t estimated_clip_bytes(const Snapshot& snapshot, std::size_t tracks_in_file,
                                   bool per_source);

// "Could not save the clip: the disk holding {folder} is full (3 MB free,
// the clip needs about 75 MB)." (without a size: "... is full.").
std::string disk_full_message(const std::filesystem::path& folder, std::uint64_t free_bytes,
                              std::optional<std::uint64_t> needed_bytes);

}  // namespace glintora
