/*
 * Turns one directory listing into clip entries: the name filter goes in with the listing call,
 * and each returned size and time is checked, converted to Unix seconds and sorted on.
 */
#include "page/clip_listing.h"

#include <algorithm>

#include "base/directory_listing.h"
#include "base/utf8_text.h"

namespace glintora {
namespace {

constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;

// Works on the native name (bytes or UTF-16 units): the suffix is ASCII.
bool has_mp4_extension(const std::filesystem::path& name) {
    const auto& native = name.native();
    if (native.size() < 4) {
        return false;
    }
    constexpr char kExtension[] = ".mp4";
    for (std::size_t i = 0; i < 4; ++i) {
        auto c = native[native.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') {
            // ASCII capitals lie 32 below their small letters, so 'M' (77) becomes 'm' (109); the
            // dot and the digit are compared as they are.
            c = static_cast<decltype(c)>(c + 32);
        }
        if (c != static_cast<decltype(c)>(kExtension[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<ClipEntry> list_clips(const std::filesystem::path& folder) {
    std::vector<ClipEntry> clips;
    auto listed = list_directory(folder, has_mp4_extension);
    if (!listed) {
        return clips;
    }
    clips.reserve(listed->size());
    for (const auto& file : *listed) {
        // Times before 1970 would give negative seconds; an empty file is no clip.
        if (file.write_filetime < kFiletimeAt1970 || file.size == 0) {
            continue;
        }
        // A FILETIME counts steps of 100 nanoseconds, ten million to the second. The division
        // drops the fraction: 15,000,000 steps after 1970 give 1.
        clips.push_back({utf8_from_path_lossy(file.name), file.size,
                         (file.write_filetime - kFiletimeAt1970) / 10'000'000});
    }
    std::stable_sort(clips.begin(), clips.end(), [](const ClipEntry& a, const ClipEntry& b) {
        return a.modified > b.modified;
    });
    return clips;
}

}  // namespace glintora
