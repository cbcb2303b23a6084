/*
 * Brings the clips folder back within its size and age limits by moving old saved clips to the
 * trash. A run lists the MP4s, hands the list to a selection step that touches no file itself, and
 * then moves what was chosen. The test that opens a clip's file is passed into that step as a
 * callback and runs only for a clip that a limit would remove, so a folder within its limits has
 * no file opened by it. Nothing is remembered between runs.
 */
#include "page/clip_cleanup.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/unicode_text.h"
#include "media/demux.h"
#include "media/mp4_movie.h"
#include "page/clip_listing.h"
#include "saving/clip_info.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

// Empty text is refused, so " ()" does not pass as a counter.
bool digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD HH-MM-SS"
bool is_time_stamp(std::string_view text) {
    // The length comes first, which keeps the indexes below in range. Only the form is tested: a
    // month of 99 passes.
    if (text.size() != 19) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i == 4 || i == 7 || i == 13 || i == 16;
        if (i == 10) {
            if (text[i] != ' ') {
                return false;
            }
        } else if (separator ? text[i] != '-' : !digits(text.substr(i, 1))) {
            return false;
        }
    }
    return true;
}

// A folder that does not exist counts as 0, as the iterator then starts with an error and the loop
// never runs. Links to folders are not entered.
std::uint64_t tree_bytes(const std::filesystem::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            bytes += it->file_size(error);
        }
    }
    return bytes;
}

}  // namespace

Status check_saved_by_glintora(const std::filesystem::path& clip) {
    const auto tracks = read_mp4(clip);
    if (!tracks) {
        return Error{"the file cannot be read as a clip (" + tracks.message() + ")"};
    }
    // Only the first track with this handler is judged. A later video track with the right
    // compressor name does not make up for a wrong first one.
    const auto video = std::find_if(tracks->begin(), tracks->end(),
                                    [](const Mp4Track& track) { return track.handler == "vide"; });
    if (video == tracks->end() || video->kind != Mp4TrackKind::Video ||
        video->compressor != mp4_compressor_name(video->codec)) {
        return Error{"Glintora did not save it"};
    }
    return {};
}

// Works from the end of the name, since the prefix may be of any length and hold spaces. "Replay
// YYYY-MM-DD HH-MM-SS (2).mp4", with digits for the letters, loses its extension and then " (2)",
// leaving 26 characters: the space is at 26 - 20 = 6 and the stamp is the last 19. A stem of 20 or
// fewer has no prefix and fails.
bool is_saved_clip_name(std::string_view name) {
    constexpr std::string_view kExtension = ".mp4";
    if (!name.ends_with(kExtension)) {
        return false;
    }
    std::string_view stem = name.substr(0, name.size() - kExtension.size());
    // " (n)" of a second clip within the same second.
    if (stem.ends_with(')')) {
        // For " (12)" the text from `open` is 5 long, and taking off the space and both brackets
        // leaves the 2 digits. "(edit)" fails the digit test, so exports are not candidates.
        const std::size_t open = stem.rfind(" (");
        if (open == std::string_view::npos ||
            !digits(stem.substr(open + 2, stem.size() - open - 3))) {
            return false;
        }
        stem = stem.substr(0, open);
    }
    // A prefix, a space, then the time stamp.
    return stem.size() > 20 && stem[stem.size() - 20] == ' ' &&
           is_time_stamp(stem.substr(stem.size() - 19));
}

// A setting of 0 stays 0, which means no limit. 5 GB is 5,000,000,000 bytes, not a power of two,
// and 30 days are 2,592,000 seconds.
CleanupLimits cleanup_limits(const Config& config) {
    constexpr std::uint64_t kBytesPerGb = 1'000'000'000;
    constexpr std::int64_t kSecondsPerDay = 86'400;
    return {config.clips_folder_max_gb * kBytesPerGb,
            static_cast<std::int64_t>(config.clips_max_age_days) * kSecondsPerDay};
}

// With a limit of 10 and clips of 4 (kept), 5 and 4 bytes, oldest first, the total is 13. The kept
// clip is passed over, the second is chosen and leaves 8, and the loop stops before the third.
CleanupChoice choose_clips_to_trash(std::span<const FolderClip> clips, const CleanupLimits& limits,
                                    std::int64_t now, const SavedClipCheck& check) {
    CleanupChoice choice;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        choice.bytes_before += clips[i].bytes;
        if (!clips[i].keep && is_saved_clip_name(clips[i].name)) {
            candidates.push_back(i);
        }
    }
    // Clips of the same second keep their listing order, so the same listing gives the same
    // choice.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return clips[a].modified < clips[b].modified;
    });
    std::uint64_t bytes = choice.bytes_before;
    for (const std::size_t i : candidates) {
        // A clip exactly at the limit stays, and one dated in the future has a negative age and is
        // never too old.
        const bool too_old = limits.max_age != 0 && now - clips[i].modified > limits.max_age;
        const bool over = limits.max_bytes != 0 && bytes > limits.max_bytes;
        if (!too_old && !over) {
            // Candidates run oldest first: neither holds for any later one.
            break;
        }
        // A refused clip still counts in `bytes`, so the next oldest may have to go in its place.
        if (Status ours = check(clips[i]); !ours) {
            choice.skipped.push_back({clips[i].name, ours.message()});
            continue;
        }
        choice.to_trash.push_back(i);
        bytes -= clips[i].bytes;
    }
    choice.bytes_after = bytes;
    // Concerns the size only: an old clip that was skipped does not set it.
    choice.still_over = limits.max_bytes != 0 && bytes > limits.max_bytes;
    return choice;
}

std::vector<FolderClip> list_folder_clips(const std::filesystem::path& folder) {
    std::vector<FolderClip> clips;
    for (const ClipEntry& entry : list_clips(folder)) {
        const std::filesystem::path clip = folder / path_from_utf8(entry.name);
        clips.push_back({entry.name, entry.size + tree_bytes(sidecar_dir(clip)), entry.modified,
                         read_clip_info(clip).keep});
    }
    return clips;
}

CleanupOutcome clean_clips_folder(const std::filesystem::path& folder, const CleanupLimits& limits,
                                  std::int64_t now, Trash& trash) {
    CleanupOutcome outcome;
    // With both limits off the folder is not even listed.
    if (!limits.any()) {
        return outcome;
    }
    const std::vector<FolderClip> clips = list_folder_clips(folder);
    CleanupChoice choice = choose_clips_to_trash(clips, limits, now, [&](const FolderClip& clip) {
        return check_saved_by_glintora(folder / path_from_utf8(clip.name));
    });
    // Handed over before the first move, so the skipped clips are reported even if the run stops
    // early.
    outcome.skipped = std::move(choice.skipped);
    for (const std::size_t i : choice.to_trash) {
        const std::filesystem::path clip = folder / path_from_utf8(clips[i].name);
        // The clip goes first: a clip without its per-source files still
        // plays, per-source files without their clip are only clutter.
        if (Status moved = trash.move_to_trash(clip); !moved) {
            // `moved` and `bytes_moved` keep what went before the refusal.
            outcome.problem = "Clips were not moved to the Trash: " + moved.message();
            return outcome;
        }
        std::error_code error;
        // The error_code form does not throw. A failure to move this folder is ignored, as its
        // clip has already gone.
        if (std::filesystem::exists(sidecar_dir(clip), error)) {
            (void)trash.move_to_trash(sidecar_dir(clip));
        }
        ++outcome.moved;
        outcome.bytes_moved += clips[i].bytes;
    }
    // Reached only when no clip was refused by the trash, so this never overwrites that message.
    if (choice.still_over) {
        outcome.problem =
            "The clips folder is over its limit with clips you keep and files Glintora did not "
            "save.";
    }
    return outcome;
}

}  // namespace glintora
