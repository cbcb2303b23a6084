// What Glintora knows about a saved clip beyond its media, in clip.json in
// the clip's hidden folder ".glintora/{clip stem}": the application that was
// in focus, the moments the user marked, whether the user keeps it for good,
// and a note about how the save went. The media itself never changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glintora {

struct ClipInfo {
    std::string app;                       // "" when it was not known
    std::vector<std::int64_t> markers_ms;  // from the clip's first frame, ascending
    bool keep = false;                     // starred: the folder's cleanup leaves it
    std::string note;                      // e.g. a save shorter than asked

    bool operator==(const ClipInfo&) const = default;
};

inline constexpr std::string_view kClipInfoName = "clip.json";

// A clip.json beyond this is not one we wrote.
inline constexpr std::uint64_t kMaxClipInfoBytes = 65'536;

// The file's text: ordered keys, two-space indentation.
std::string clip_info_json(const ClipInfo& info);

// The record from its text; absent for anything malformed. Unknown keys
// are ignored, missing ones take their defaults; markers out of order or
// negative are refused.
std::optional<ClipInfo> parse_clip_info_json(std::string_view text);

// Writes clip.json beside the clip's per-source files, replacing any.
Status write_clip_info(const std::filesystem::path& clip, const ClipInfo& info);

// The clip's record; an empty one when it has none or it is unreadable.
ClipInfo read_clip_info(const std::filesystem::path& clip);

}  // namespace glintora
