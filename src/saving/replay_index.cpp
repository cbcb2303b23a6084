/*
 * Keeps the list of replay segments and rebuilds it from the files in a folder.
 * rebuild_replay_index() opens the segment files, sorts them by sequence, notes the keyframes and
 * newest video time of each, and keeps the newest run that fits together. start_for() searches
 * those keyframes for the place where a clip can begin, and take_older_than() uses it to decide
 * which segments are no longer needed.
 */
#include "saving/replay_index.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/log.h"

namespace glintora {

std::vector<IndexedSegment> ReplayIndex::take_older_than(std::int64_t window_hns) {
    std::vector<IndexedSegment> taken;
    // Also keeps last_pts() from being called on an empty list.
    if (segments.size() < 3) {
        return taken;
    }
    const auto start = start_for(last_pts() - window_hns);
    if (!start || start->segment < 2) {
        return taken;
    }
    // With the start in segment 4, segments 0 to 2 are taken and 3 stays for its sound. Only the
    // entries move to the caller; the files are not touched here.
    const std::size_t count = start->segment - 1;
    taken.assign(std::make_move_iterator(segments.begin()),
                 std::make_move_iterator(segments.begin() + static_cast<std::ptrdiff_t>(count)));
    segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

// Relies on keyframe times rising through the whole list, as the first later one ends the search.
// With keyframes at 0, 20 and 40, a cut of 30 gives 20 and a cut of -5 gives 0; an empty list
// gives nothing.
std::optional<ReplayIndex::Start> ReplayIndex::start_for(std::int64_t cut) const {
    std::optional<Start> found;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        for (const auto& key : segments[s].keyframes) {
            if (key.pts > cut) {
                return found ? found : Start{s, key};
            }
            found = Start{s, key};
        }
    }
    return found;
}

// Sixteen padded hex digits make the names sort in the order of their numbers.
std::filesystem::path segment_file_name(std::uint64_t sequence) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.seg", static_cast<unsigned long long>(sequence));
    return name;
}

ReplayIndex rebuild_replay_index(const std::filesystem::path& folder, std::stop_token stop) {
    std::vector<std::pair<std::filesystem::path, SegmentFileReader>> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // The symlink test is separate because is_regular_file() follows links and accepts one
        // that points to a regular file.
        if (entry.path().extension() != ".seg" || !entry.is_regular_file(error) ||
            entry.is_symlink(error)) {
            continue;
        }
        auto reader = SegmentFileReader::open(entry.path());
        if (!reader) {
            log_line("disk replay: " + reader.message());
            continue;
        }
        files.emplace_back(entry.path(), std::move(reader.value()));
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.second.header().sequence < b.second.header().sequence;
    });
    std::vector<IndexedSegment> found;
    for (std::size_t f = 0; f < files.size() && !stop.stop_requested(); ++f) {
        auto& [path, reader] = files[f];
        IndexedSegment segment;
        segment.path = path;
        segment.header = reader.header();
        std::vector<std::uint8_t> payload;
        std::optional<std::int64_t> last_video;
        // Only the newest two segments can have been open when the run
        // ended: their every record is checked, as a crash can leave any
        // tail. The older ones were closed and synced; their heads suffice
        // (and a save checks each packet it reads).
        const bool check = f + 2 >= files.size();
        // With five files, only f = 3 and f = 4 pass a payload buffer.
        while (auto record = reader.next(check ? &payload : nullptr)) {
            if (stop.stop_requested()) {
                break;
            }
            if (record->track != 0) {
                continue;
            }
            if (record->keyframe) {
                // `offset` lies just past the record's head, while the index stores where the head
                // begins.
                segment.keyframes.push_back(
                    {record->pts, record->offset - kSegmentRecordHeaderSize});
            }
            // Takes the highest time, not the last one read, as pictures can be stored out of
            // display order. Those before the first keyframe do not count, since no clip can start
            // with them.
            if (!segment.keyframes.empty() && (!last_video || record->pts > *last_video)) {
                last_video = record->pts;
            }
        }
        segment.length = reader.valid_length();
        if (segment.keyframes.empty() || !last_video) {
            continue;
        }
        segment.last_video_pts = *last_video;
        found.push_back(std::move(segment));
    }
    // The newest run of one format with rising times is the replay.
    std::size_t first = found.size();
    // Walks back from the newest segment, which has nothing to be compared with and is kept in any
    // case. With formats A, A, B, B and rising times it stops at `first` = 2, leaving the two B
    // segments.
    while (first > 0) {
        if (first < found.size()) {
            const auto& older = found[first - 1];
            const auto& newer = found[first];
            if (older.header.format != newer.header.format ||
                older.header.track_names != newer.header.track_names ||
                older.last_video_pts >= newer.keyframes.front().pts) {
                break;
            }
        }
        --first;
    }
    ReplayIndex index;
    index.segments.assign(
        std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(first)),
        std::make_move_iterator(found.end()));
    return index;
}

}  // namespace glintora
