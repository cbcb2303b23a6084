// Posters: the still picture on each clip's card. The program supplies the
// renderer (it decodes with the platform's media); this file keeps one
// poster per version of a clip in the clip's hidden folder and serves it
// through the clip protocol as "/.poster/{name}".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/shared_read_file.h"
#include "page/clip_paths.h"

namespace glintora {

// The card's picture size; posters fit inside it with their shape kept.
inline constexpr std::uint32_t kPosterWidth = 320;
inline constexpr std::uint32_t kPosterHeight = 180;

// The clip-protocol path segment that asks for a poster.
inline constexpr std::string_view kPosterPathRoot = ".poster";

// The response header that carries the clip's length in seconds ("3.000").
inline constexpr std::string_view kPosterDurationHeader = "X-Clip-Duration";

// A clip's card picture and what the card shows beside it.
struct Poster {
    std::string png;
    std::int64_t duration_ms = 0;  // the clip's length
};

// The poster of the clip open in `clip`; the error says why there is none.
using PosterRenderer = std::function<Result<Poster>(SharedReadFile clip)>;

// The process-wide renderer (set once at start-up, before any request);
// without one, posters are refused.
void set_poster_renderer(PosterRenderer renderer);

// The cached poster's file name for one version of a clip: its size and
// last write make the key (with the drawing's version), so a changed clip
// gets a new poster; the
// clip's length rides along so that a cached poster needs no reading of
// the clip at all.
std::string poster_key(std::uint64_t size, std::int64_t modified_stamp);
std::string poster_file_name(std::string_view key, std::int64_t duration_ms);
// The length in a cached poster's name for `key`; nothing when the name is
// not one of that key.
std::optional<std::int64_t> poster_duration_from_name(std::string_view key,
                                                      std::string_view file_name);

// The poster of the clip `name` in `folder`: read from the cache, or made
// (one at a time, whatever the thread) and cached, replacing stale ones.
// The clip and the cache are reached without following links.
Result<Poster> clip_poster(const ClipsFolder& folder, std::string_view name,
                           const PosterRenderer& renderer);
Result<Poster> clip_poster(const ClipsFolder& folder, std::string_view name);

}  // namespace glintora
