/*
 * Answers a request for a clip's poster from the clip's sidecar folder, or has the renderer make
 * one and stores it there. The clip's size and last write form a key; a cached file whose name
 * starts with that key is the answer, and the clip's length is parsed out of the same name. One
 * lock guards the renderer slot just long enough to copy or swap a pointer, while another is held
 * through rendering and storing.
 */
#include "page/clip_posters.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "base/directory_listing.h"
#include "base/folder.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "base/utf8_text.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

// A poster is a few hundred kilobytes at most; anything larger is not ours.
constexpr std::uint64_t kMaxPosterBytes = 4 * 1024 * 1024;
constexpr std::string_view kPosterPrefix = "poster-";
// Bumped when posters are drawn differently, so the cached ones are made
// again once (version 2: turned clips upright; earlier posters had no
// version and are replaced as stale).
constexpr std::string_view kPosterDrawing = "v2-";

std::mutex& renderer_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const PosterRenderer>& renderer_slot() {
    static std::shared_ptr<const PosterRenderer> slot;
    return slot;
}

// Hands out a shared copy, so a request keeps its renderer alive even if the slot is replaced
// meanwhile, and no lock is held while it draws.
std::shared_ptr<const PosterRenderer> current_renderer() {
    std::lock_guard lock(renderer_mutex());
    return renderer_slot();
}

// Decoding is the costly part: one poster at a time keeps a page full of
// new cards from starting a decoder per card at once.
std::mutex& making_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Poster> cached_poster(const std::filesystem::path& clip, const std::string& key) {
    auto folder = open_sidecar_dir(clip, false);
    if (!folder) {
        return std::nullopt;
    }
    const auto listed = list_directory(folder->path(), [&](const std::filesystem::path& name) {
        return poster_duration_from_name(key, utf8_from_path_lossy(name)).has_value();
    });
    // An entry that is empty or cannot be read is passed over and the next match tried; when none
    // is left, the caller goes on to make a poster.
    for (const ListedFile& entry : listed.value_or(std::vector<ListedFile>{})) {
        bool missing = false;
        auto bytes = folder->read_whole_file(entry.name, &missing, kMaxPosterBytes);
        if (bytes && !bytes->empty()) {
            const auto duration = poster_duration_from_name(key, utf8_from_path_lossy(entry.name));
            return Poster{std::move(bytes).value(), duration.value_or(0)};
        }
    }
    return std::nullopt;
}

// Failures are only logged: the caller already holds the finished poster and returns it whether or
// not it was kept.
void store_poster(const std::filesystem::path& clip, const std::string& file_name,
                  const Poster& poster) {
    auto folder = open_sidecar_dir(clip, true);
    if (!folder) {
        log_line("poster not kept: " + folder.message());
        return;
    }
    if (auto written = folder->write_file_atomically(path_from_utf8(file_name), poster.png,
                                                     FileAccess::owner_only);
        !written) {
        log_line("poster not kept: " + written.message());
        return;
    }
    // Runs after the new file is written, so a failed write leaves the older posters in place. The
    // prefix has no drawing version in it, so posters of earlier drawings match too.
    const auto stale = list_directory(folder->path(), [&](const std::filesystem::path& name) {
        const std::string text = utf8_from_path_lossy(name);
        return text.starts_with(kPosterPrefix) && text != file_name;
    });
    for (const ListedFile& old : stale.value_or(std::vector<ListedFile>{})) {
        (void)folder->remove_tree(old.name);
    }
}

}  // namespace

void set_poster_renderer(PosterRenderer renderer) {
    // An empty function is stored as a null pointer, which clip_poster reads as having no
    // renderer.
    auto made = renderer ? std::make_shared<const PosterRenderer>(std::move(renderer)) : nullptr;
    std::lock_guard lock(renderer_mutex());
    renderer_slot() = std::move(made);
}

// Size 5000 and stamp 77 give "poster-v2-5000-77-". The closing dash keeps the stamp apart from
// the length that follows it.
std::string poster_key(std::uint64_t size, std::int64_t modified_stamp) {
    return std::string(kPosterPrefix) + std::string(kPosterDrawing) + std::to_string(size) + "-" +
           std::to_string(modified_stamp) + "-";
}

// A negative length is written as 0, because a minus sign would make the name unreadable to
// poster_duration_from_name.
std::string poster_file_name(std::string_view key, std::int64_t duration_ms) {
    return std::string(key) + std::to_string(std::max<std::int64_t>(duration_ms, 0)) + ".png";
}

std::optional<std::int64_t> poster_duration_from_name(std::string_view key,
                                                      std::string_view file_name) {
    constexpr std::string_view kExtension = ".png";
    if (!file_name.starts_with(key) || !file_name.ends_with(kExtension)) {
        return std::nullopt;
    }
    // What lies between key and extension: "poster-v2-5000-77-3000.png" has 26 characters, less 18
    // for the key and 4 for ".png", which leaves "3000".
    const std::string_view digits =
        file_name.substr(key.size(), file_name.size() - key.size() - kExtension.size());
    // At most 15 digits: over 30,000 years of clip, and no overflow.
    if (digits.empty() || digits.size() > 15) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

Result<Poster> clip_poster(const ClipsFolder& folder, std::string_view name,
                           const PosterRenderer& renderer) {
    const auto clip = resolve_clip_path(folder, name);
    if (!clip) {
        return Error{"not a clip name"};
    }
    auto clips = Folder::open(clip->parent_path());
    if (!clips) {
        return clips.error();
    }
    auto file = clips->open_for_reading(clip->filename());
    if (!file) {
        return Error{"no such clip"};
    }
    // Taken from the open file that the renderer later gets, not from the path, so the key belongs
    // to the file being drawn.
    const auto size = file->size();
    const auto stamp = file->modified_stamp();
    if (!size || !stamp) {
        return Error{"the clip's size and time cannot be read"};
    }
    const std::string key = poster_key(*size, *stamp);
    // This first look takes no lock, so cached posters need not wait behind one that is being
    // decoded.
    if (auto cached = cached_poster(*clip, key)) {
        return std::move(*cached);
    }
    std::lock_guard making(making_mutex());
    // Another request may have made it while this one waited.
    if (auto cached = cached_poster(*clip, key)) {
        return std::move(*cached);
    }
    // Tested after the cache, so posters already stored are served even without a renderer.
    if (!renderer) {
        return Error{"posters are not made here"};
    }
    auto made = renderer(std::move(*file));
    if (!made) {
        return made.error();
    }
    // Stored while the making lock is still held, so a request waiting for the same clip finds the
    // file on its second look.
    store_poster(*clip, poster_file_name(key, made->duration_ms), *made);
    return made;
}

Result<Poster> clip_poster(const ClipsFolder& folder, std::string_view name) {
    const auto renderer = current_renderer();
    return clip_poster(folder, name, renderer ? *renderer : PosterRenderer());
}

}  // namespace glintora
