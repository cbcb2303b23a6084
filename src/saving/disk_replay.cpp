/*
 * Keeps the latest stretch of a recording on disk as a row of segment files. Packets are numbered
 * and queued by the caller's threads, and one writer thread turns them into records, writes them
 * and then publishes them in the index, which saves copy under the lock. Starting also sorts out
 * folders left by earlier runs, and a second thread rebuilds the replay of a run that crashed. The
 * first disk error ends the recording for good and is passed on through the callbacks. Stopping
 * joins the writer, and the destructor deletes the run's folder.
 */
#include "saving/disk_replay.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "base/os.h"
#include "base/thread_name.h"
#include "base/unicode_text.h"

namespace glintora {
namespace {

constexpr std::int64_t kHnsPerSecond = 10'000'000;
// Records gather in memory up to this size, 1 MiB, before a write is made in the middle of a
// batch.
constexpr std::size_t kFlushBytes = 1 << 20;
// Each run records into a folder of its own, "live-{stamp}": a run that
// stops may still be read by a save while the next one starts.
constexpr std::string_view kLivePrefix = "live-";
constexpr const char* kPreviousName = "previous";
// Present while a run records into the live folder; left behind by a crash.
constexpr const char* kRunningMarker = "running";

// Decimal gigabytes: 1,500,000,000 bytes reads "1.5 GB".
std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// A failure is logged and otherwise passed over, so callers carry on with the folder possibly
// still there. A folder that does not exist is no error.
void remove_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) {
        log_line("disk replay: cannot remove " + path_to_utf8(folder) + ": " + error.message());
    }
}

// The live folders of this process's runs that have not been let go yet.
std::mutex live_folders_lock;
// Hold live_folders_lock for as long as the returned reference is used; the set is shared by all
// runs in the process.
std::set<std::filesystem::path>& live_folders() {
    static std::set<std::filesystem::path> folders;
    return folders;
}

// The time is padded to 16 hex digits, so sorting the names sorts the runs by age, which start()
// relies on to find the newest. The counter keeps runs apart that start within the same clock
// tick.
std::filesystem::path new_live_folder(const std::filesystem::path& folder) {
    static std::atomic<std::uint32_t> counter{0};
    char name[48];
    std::snprintf(name, sizeof name, "live-%016llx-%u",
                  static_cast<unsigned long long>(os::system_time_filetime()),
                  static_cast<unsigned>(counter++));
    return folder / name;
}

// Three seconds more than the clip: 60 seconds give a window of 63, or 630,000,000 hns.
std::int64_t window_of(std::uint32_t clip_seconds) {
    return (static_cast<std::int64_t>(clip_seconds) + 3) * kHnsPerSecond;
}

// A length set explicitly wins. Otherwise it is a sixtieth of the window, held between 10 and 60
// seconds: a 1200 second clip gives 1203 / 60, about 20 seconds, and a 300 second clip is raised
// from 5 to 10.
std::int64_t segment_hns_of(const DiskReplaySettings& settings) {
    if (settings.segment_hns > 0) {
        return settings.segment_hns;
    }
    return std::clamp<std::int64_t>(window_of(settings.clip_seconds) / 60, 10 * kHnsPerSecond,
                                    60 * kHnsPerSecond);
}

// Audio counts as at least one track. With 8000 kbps of video and two tracks of 192 kbps, 8384
// kbps make 1,048,000 bytes per second.
std::uint64_t bytes_per_second(const DiskReplaySettings& settings) {
    const std::uint64_t kbps =
        settings.video_kbps +
        std::uint64_t{settings.audio_kbps} * std::max<std::size_t>(settings.track_names.size(), 1);
    return kbps * 1000 / 8;
}

// Room for four seconds of the stream, but no less than 16 MiB: at 1,048,000 bytes per second the
// minimum applies, at 5,000,000 it is 20,000,000 bytes.
std::size_t queue_bytes_of(const DiskReplaySettings& settings) {
    if (settings.queue_bytes > 0) {
        return settings.queue_bytes;
    }
    return std::max<std::size_t>(16u << 20, bytes_per_second(settings) * 4);
}

// The mix choice a run that did not stop kept beside its replay. Every
// source counts as in the mix when it kept none (a run from before the
// choice was kept) or what it kept does not fit the replay's tracks.
ReplayMix previous_mix(const std::filesystem::path& folder, const ReplayIndex& index) {
    bool missing = false;
    auto mix = read_replay_mix(folder, &missing);
    // The index must hold at least one segment, which rebuild_previous checks before it calls.
    // Three tracks mean two sources and the mix; a single track is its own source.
    const std::size_t tracks = index.segments.back().header.track_names.size();
    // With two sources or more, the mixed track comes first.
    const std::size_t sources = tracks >= 2 ? tracks - 1 : tracks;
    std::string problem;
    if (!mix) {
        problem = missing ? "none was kept" : mix.message();
    } else if (mix->sources_in_mix.size() != sources) {
        problem = "kept for " + std::to_string(mix->sources_in_mix.size()) +
                  " source(s), the replay has " + std::to_string(sources);
    }
    if (problem.empty()) {
        return std::move(mix).value();
    }
    log_line("disk replay: no mix choice for the replay from before the crash (" + problem +
             "); every source counts as in the mix");
    return {};
}

}  // namespace

std::uint64_t disk_replay_space_needed(const DiskReplaySettings& settings) {
    // The window, two segments beyond it (one kept for its sound, one being
    // written), a tenth more for bitrate peaks, and room left for the system.
    const std::uint64_t seconds =
        settings.clip_seconds + 3 +
        2 * static_cast<std::uint64_t>(segment_hns_of(settings) / kHnsPerSecond);
    // For a 300 second clip at 1,048,000 bytes per second with 10 second segments: 323 seconds
    // make 338,504,000 bytes, 372,354,400 with the tenth, and 439,463,264 with the 64 MiB reserve.
    return bytes_per_second(settings) * seconds * 11 / 10 + (64u << 20);
}

// Deleting waits for the last owner, so a save that still holds this replay can finish reading
// after it was discarded. One that was not discarded stays on disk for the next start.
PreviousReplay::~PreviousReplay() {
    if (discarded_) {
        remove_folder(folder_);
    }
}

// Rounded to the nearest second: 12.6 seconds count as 13, 12.4 as 12.
std::uint32_t PreviousReplay::seconds() const {
    return static_cast<std::uint32_t>((index_.span_hns() + kHnsPerSecond / 2) / kHnsPerSecond);
}

// The later members are computed from settings_, not from the moved-from parameter, so settings_
// has to be declared before them in the class.
DiskReplay::DiskReplay(DiskReplaySettings settings)
    : settings_(std::move(settings)),
      live_(new_live_folder(settings_.folder)),
      window_hns_(window_of(settings_.clip_seconds)),
      queue_(queue_bytes_of(settings_)) {}

Result<std::shared_ptr<DiskReplay>> DiskReplay::start(DiskReplaySettings settings) {
    // A copy, because the settings move into the object below while the folder is still needed.
    const std::filesystem::path folder = settings.folder;
    if (Status made = create_folders(folder, FileAccess::owner_only); !made) {
        return Error{"Cannot create the disk replay folder " + path_to_utf8(folder) + ": " +
                     made.message()};
    }
    std::error_code error;
    // Nobody else may read the segments, whatever made the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    // From here on an error return destroys this object, and its destructor removes the live
    // folder and its registration, so a failed start leaves neither behind.
    std::shared_ptr<DiskReplay> replay(new DiskReplay(std::move(settings)));
    const std::filesystem::path previous = folder / kPreviousName;
    // Live folders no run of this process holds: one still marked running
    // is from a run that did not stop, and its replay (the newest such, when
    // there are several) becomes the one on offer; the others go.
    std::vector<std::filesystem::path> crashed;
    std::vector<std::filesystem::path> stale;
    {
        // The new folder is registered under the same lock as the scan and before it exists on
        // disk. Another start in this process therefore cannot take it for a leftover and delete
        // it.
        std::lock_guard guard(live_folders_lock);
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = path_to_utf8(entry.path().filename());
            if (!name.starts_with(kLivePrefix) || live_folders().contains(entry.path())) {
                continue;
            }
            std::error_code ignored;
            (std::filesystem::exists(entry.path() / kRunningMarker, ignored) ? crashed : stale)
                .push_back(entry.path());
        }
        live_folders().insert(replay->live_);
    }
    std::sort(crashed.begin(), crashed.end());
    // The older replay goes first, since a folder cannot be renamed onto one that has files in it.
    // If the rename fails, the crashed folder keeps its name and marker, and the next start tries
    // again.
    if (!crashed.empty()) {
        remove_folder(previous);
        std::filesystem::rename(crashed.back(), previous, error);
        if (error) {
            log_line("disk replay: cannot keep the replay from before: " + error.message());
        }
        crashed.pop_back();
    }
    for (const auto& left : crashed) {
        remove_folder(left);
    }
    for (const auto& left : stale) {
        remove_folder(left);
    }
    // Checked after the leftovers are gone, so the space they held counts as free. When the query
    // itself fails, the start goes ahead.
    const std::uint64_t needed = disk_replay_space_needed(replay->settings_);
    const auto space = std::filesystem::space(folder, error);
    if (!error && space.available < needed) {
        return Error{"Not enough free space for the disk replay: it needs about " +
                     gigabytes(needed) + " and " + gigabytes(space.available) + " are free in " +
                     path_to_utf8(folder) + ". The replay is kept in memory."};
    }
    if (Status made = create_folders(replay->live_, FileAccess::owner_only); !made) {
        return Error{"Cannot create the disk replay folder " + path_to_utf8(replay->live_) + ": " +
                     made.message()};
    }
    // The choice the recording starts with; the writer replaces it on a change.
    if (Status kept = write_replay_mix(replay->live_, replay->settings_.mix); !kept) {
        log_line("disk replay: cannot keep the mix choice: " + kept.message());
    }
    // Written before the writer thread exists, so no segment is recorded without it. Unlike the
    // mix choice this is required: without the marker, the next start after a crash would delete
    // the folder as stale.
    if (Status marked =
            write_file_atomically(replay->live_ / kRunningMarker, "", FileAccess::owner_only);
        !marked) {
        return Error{"Cannot write in the disk replay folder: " + marked.message()};
    }
    (void)sync_folder(folder);
    // The threads hold a plain pointer, and the destructor joins them before the object goes. A
    // shared pointer here would keep the object alive, and the destructor that ends the thread
    // would not run.
    replay->writer_ = std::thread([r = replay.get()] {
        set_current_thread_name("replay-disk");
        r->run_writer();
    });
    if (std::filesystem::exists(previous, error)) {
        // Set before the thread starts and before a caller has the object, so wait_rebuilt cannot
        // report a rebuild as done that has yet to begin.
        replay->rebuilding_ = true;
        replay->rebuild_ = std::jthread([r = replay.get(), previous](std::stop_token stop) {
            set_current_thread_name("replay-rebuild");
            r->rebuild_previous(previous, stop);
        });
    }
    return replay;
}

// Both threads are ended before the folder is deleted, as the writer may still have a segment open
// in it.
DiskReplay::~DiskReplay() {
    stop();
    if (rebuild_.joinable()) {
        // A rebuild cut short leaves the replay from before for the next start.
        rebuild_.request_stop();
        rebuild_.join();
    }
    // A run that stops keeps no replay.
    remove_folder(live_);
    // Let go only after the deletion; until then a start in this process must not see the folder
    // as a leftover.
    std::lock_guard guard(live_folders_lock);
    live_folders().erase(live_);
}

// May be called more than once, and the destructor calls it again. The marker goes only after the
// writer has ended, so a crash during the last writes still leaves a replay to recover.
void DiskReplay::stop() {
    queue_.close();
    if (writer_.joinable()) {
        writer_.join();
    }
    {
        // Set after the join, so a wait_written released by this flag sees the writer's final
        // count.
        std::lock_guard guard(lock_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    written_cv_.notify_all();
    // This run has stopped: what it leaves is no replay from before a crash.
    std::error_code error;
    std::filesystem::remove(live_ / kRunningMarker, error);
}

void DiskReplay::push(QueuedPacket item) {
    {
        // The number is given before queueing, so wait_written can compare what was pushed with
        // what was written. A frame the queue then drops has used up its number, which leaves a
        // gap that the comparison tolerates.
        std::lock_guard guard(lock_);
        if (failed_ || stopped_) {
            return;
        }
        item.sequence = ++pushed_;
    }
    queue_.push(std::move(item));
    // The count is compared with the last one reported, so the callback runs when it changes and
    // not for each packet. It is called without the lock, because it may well ask for note(),
    // which takes the same lock.
    const std::size_t drops = queue_.dropped_frames();
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        if (drops != reported_drops_) {
            reported_drops_ = drops;
            changed = true;
        }
    }
    if (changed && settings_.note_changed) {
        settings_.note_changed();
    }
}

// Sent through the queue like a packet, so the change takes effect between the last packet of the
// old format and the first of the new.
void DiskReplay::format_changed(const VideoFormat& format) {
    QueuedPacket item;
    item.kind = QueuedPacket::Kind::format;
    item.format = format;
    push(std::move(item));
}

void DiskReplay::video_packet(const Packet& packet) {
    push({QueuedPacket::Kind::video, 0, 0, packet, {}});
}

void DiskReplay::audio_packet(std::size_t track, const Packet& packet) {
    push({QueuedPacket::Kind::audio, track, 0, packet, {}});
}

void DiskReplay::mix_changed(ReplayMix mix) {
    {
        std::lock_guard guard(lock_);
        // The choice waits here, and the queued item only marks when to write it. If a second
        // change comes before the writer gets to the first, the first item writes the newer choice
        // and the second finds nothing to do.
        unwritten_mix_ = std::move(mix);
    }
    QueuedPacket item;
    item.kind = QueuedPacket::Kind::mix;
    push(std::move(item));
}

// A copy, so a save can work through the segments without holding up the writer.
ReplayIndex DiskReplay::index() const {
    std::lock_guard guard(lock_);
    return index_;
}

bool DiskReplay::wait_written(std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    // Fixed at the time of the call, so packets pushed during the wait do not prolong it. Failure
    // and stopping end the wait as well, which is why the count is tested again for the result.
    const std::uint64_t target = pushed_;
    return written_cv_.wait_for(guard, limit, [&] {
        return written_ >= target || failed_ || stopped_;
    }) && written_ >= target;
}

bool DiskReplay::failed() const {
    std::lock_guard guard(lock_);
    return failed_;
}

std::string DiskReplay::note() const {
    std::lock_guard guard(lock_);
    // A failure outranks dropped frames, since the disk replay is over by then.
    if (failed_) {
        return failure_note_;
    }
    if (reported_drops_ > 0) {
        return "the disk could not keep up: " + std::to_string(reported_drops_) +
               " video frames left out of the disk replay";
    }
    return {};
}

// The caller gets a share of the ownership, which keeps the files on disk even if the replay is
// discarded in the meantime.
std::shared_ptr<PreviousReplay> DiskReplay::previous() const {
    std::lock_guard guard(lock_);
    return previous_;
}

// True at once when there was nothing to rebuild; false means the limit passed first.
bool DiskReplay::wait_rebuilt(std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return rebuilt_cv_.wait_for(guard, limit, [&] { return !rebuilding_; });
}

void DiskReplay::rebuild_previous(const std::filesystem::path& folder, std::stop_token stop) {
    ReplayIndex index = rebuild_replay_index(folder, stop);
    std::shared_ptr<PreviousReplay> found;
    // An index cut short by a stop may be empty or partial, so it must neither lead to deleting
    // the folder nor be offered.
    if (!stop.stop_requested()) {
        if (index.empty()) {
            remove_folder(folder);
        } else {
            ReplayMix mix = previous_mix(folder, index);
            found = std::make_shared<PreviousReplay>(folder, std::move(index), std::move(mix));
        }
    }
    bool covered = false;
    if (found) {
        // Testing the span and publishing happen under one lock. remove_old_segments makes the
        // matching test under the same lock, so whichever comes second clears the old replay and
        // none stays on offer beside a full new one.
        std::lock_guard guard(lock_);
        // The new recording may hold a whole replay already.
        covered = index_.span_hns() >= window_hns_;
        if (!covered) {
            previous_ = found;
        }
    }
    if (found && covered) {
        log_line("disk replay: the replay from before the crash is cleared");
        found->discard();
    } else if (found) {
        log_line("disk replay: a replay of " + std::to_string(found->seconds()) +
                 " s from before the crash is on offer");
        if (settings_.previous_found) {
            settings_.previous_found();
        }
    }
    // Last: once a wait sees the rebuild done, whoever was to be told has been.
    {
        std::lock_guard guard(lock_);
        rebuilding_ = false;
    }
    rebuilt_cv_.notify_all();
}

void DiskReplay::discard_previous() {
    std::shared_ptr<PreviousReplay> previous;
    {
        std::lock_guard guard(lock_);
        // Moving the pointer out under the lock lets just one caller have it, and leaves the
        // deletion of the folder to happen outside the lock.
        previous = std::move(previous_);
    }
    if (previous) {
        previous->discard();
    }
}

void DiskReplay::run_writer() {
    last_sync_ = std::chrono::steady_clock::now();
    while (true) {
        // The wait is bounded by the sync interval and may bring an empty batch. Data already
        // written thus still gets its sync when no more packets arrive. No batch at all ends the
        // loop.
        auto batch = queue_.take(settings_.sync_interval);
        if (!batch) {
            break;
        }
        bool stopped = false;
        for (auto& item : *batch) {
            write_item(item);
            if (failed()) {
                stopped = true;
                break;
            }
        }
        // The flush comes before written_ moves on, so a successful wait_written means the records
        // are in the file and in the index.
        if (stopped || !flush()) {
            break;
        }
        {
            std::lock_guard guard(lock_);
            if (!batch->empty()) {
                written_ = std::max(written_, batch->back().sequence);
            }
        }
        written_cv_.notify_all();
        // Syncing is slow, so it happens at most once per interval instead of after each batch.
        const auto now = std::chrono::steady_clock::now();
        if (file_ && unsynced_ && now - last_sync_ >= settings_.sync_interval) {
            if (Status synced = file_->sync_data(); !synced) {
                fail(synced.message());
                break;
            }
            unsynced_ = false;
            last_sync_ = now;
        }
    }
    // A normal end closes the last segment properly. After a failure the file is already closed
    // and dropped.
    if (!failed()) {
        finish_segment();
    }
    queue_.close();
    written_cv_.notify_all();
}

void DiskReplay::write_item(QueuedPacket& item) {
    switch (item.kind) {
        case QueuedPacket::Kind::format: {
            // A clip holds one format: what was recorded before goes.
            finish_segment();
            std::vector<IndexedSegment> old;
            {
                // Emptied under the lock before the files are deleted, so an index copied from now
                // on does not name them. The clear is needed because a moved-from vector has no
                // guaranteed content.
                std::lock_guard guard(lock_);
                old = std::move(index_.segments);
                index_.segments.clear();
            }
            for (const auto& segment : old) {
                std::error_code error;
                std::filesystem::remove(segment.path, error);
            }
            format_ = item.format;
            return;
        }
        case QueuedPacket::Kind::video: {
            // Video that comes before the first format cannot be described in a segment header and
            // is left out.
            if (!format_) {
                return;
            }
            const Packet& packet = item.packet;
            // A keyframe a hair early (frame times are rounded) still ends
            // the segment, or its length would grow by a whole interval.
            const std::int64_t length = segment_hns_of(settings_);
            if (packet.keyframe &&
                (!current_ || packet.pts - current_->header.first_pts >= length - length / 100)) {
                finish_segment();
                if (failed()) {
                    return;
                }
                open_segment(packet.pts);
                remove_old_segments();
            }
            if (!current_ || failed()) {
                return;  // a segment starts at a keyframe
            }
            // The offset is where this record will begin in the file, so it must be taken before
            // the record is appended: 500,000 bytes written and 20,000 pending give 520,000.
            if (packet.keyframe) {
                pending_keyframes_.push_back({packet.pts, current_->length + pending_.size()});
            }
            pending_last_video_ = packet.pts;
            append_record(0, packet);
            break;
        }
        case QueuedPacket::Kind::audio:
            // Sound ahead of the first segment has no file to go to, and a track the header does
            // not name could not be matched to a source.
            if (!current_ || item.track >= settings_.track_names.size()) {
                return;
            }
            // Track 0 is the video, so audio track 0 is stored as 1.
            append_record(static_cast<std::uint8_t>(item.track + 1), item.packet);
            break;
        case QueuedPacket::Kind::mix:
            write_mix();
            return;
    }
    // Keeps a large batch from growing the buffer without limit. The result may be ignored because
    // the writer loop asks failed() after each item.
    if (pending_.size() >= kFlushBytes) {
        (void)flush();
    }
}

void DiskReplay::write_mix() {
    std::optional<ReplayMix> mix;
    {
        std::lock_guard guard(lock_);
        // The swap takes the choice and leaves none behind; the file is then written without
        // holding the lock.
        mix.swap(unwritten_mix_);
    }
    if (!mix) {
        return;  // an earlier item wrote the newest already
    }
    // The replay itself is fine without it: a save after a crash then
    // counts every source as in the mix.
    if (Status kept = write_replay_mix(live_, *mix); !kept) {
        log_line("disk replay: cannot keep the mix choice: " + kept.message());
    }
}

void DiskReplay::append_record(std::uint8_t track, const Packet& packet) {
    const auto head = encode_segment_record(track, packet.keyframe, packet.pts, packet.data.span());
    pending_.insert(pending_.end(), head.begin(), head.end());
    pending_.insert(pending_.end(), packet.data.span().begin(), packet.data.span().end());
}

// Call this only once the pending bytes are in the file, since it makes them part of the segment's
// length. current_ belongs to the writer thread and needs no lock.
void DiskReplay::index_pending(std::size_t record_bytes) {
    current_->length += record_bytes;
    current_->keyframes.insert(current_->keyframes.end(), pending_keyframes_.begin(),
                               pending_keyframes_.end());
    if (pending_last_video_) {
        current_->last_video_pts = *pending_last_video_;
    }
    pending_.clear();
    pending_keyframes_.clear();
    pending_last_video_.reset();
}

bool DiskReplay::flush() {
    // With nothing to write, the answer still tells whether the recording is alive.
    if (!file_ || pending_.empty()) {
        return !failed();
    }
    if (Status written = file_->write_all(pending_.data(), pending_.size()); !written) {
        // Whatever part of the records reached the file lies past the length
        // the index knows: saves never read it.
        fail(written.message());
        return false;
    }
    index_pending(pending_.size());
    unsynced_ = true;
    {
        std::lock_guard guard(lock_);
        // A segment enters the index with its first successful write. After that only the fields
        // that grow are copied, which keeps the time under the lock short.
        if (!current_indexed_) {
            index_.segments.push_back(*current_);
            current_indexed_ = true;
        } else if (!index_.segments.empty()) {
            IndexedSegment& indexed = index_.segments.back();
            indexed.length = current_->length;
            indexed.last_video_pts = current_->last_video_pts;
            indexed.keyframes = current_->keyframes;
        }
    }
    return true;
}

void DiskReplay::open_segment(std::int64_t pts) {
    SegmentHeader header;
    header.format = *format_;
    header.audio_kbps = settings_.audio_kbps;
    header.track_names = settings_.track_names;
    // The number keeps rising through the whole run, format changes included, so a file name is
    // not used twice and create_new does not meet an old file.
    header.sequence = next_segment_++;
    header.first_pts = pts;
    // The time at which the first frame was captured, not written: with the recorder clock at 50 s
    // and a frame from 48 s, two seconds are taken off the system time. A frame stamped ahead of
    // the clock takes off nothing.
    header.wall_time =
        os::system_time_filetime() -
        (settings_.clock_now ? std::max<std::int64_t>(settings_.clock_now() - pts, 0) : 0);
    const std::filesystem::path path = live_ / segment_file_name(header.sequence);
    auto file =
        DurableFile::open(path, DurableFile::Mode::create_new, nullptr, FileAccess::owner_only);
    if (!file) {
        fail(file.message());
        return;
    }
    const auto bytes = encode_segment_header(header);
    if (Status written = file->write_all(bytes.data(), bytes.size()); !written) {
        fail(written.message());
        return;
    }
    file_.emplace(std::move(file.value()));
    // Set only after the header is written, so a failed open leaves no current segment. The length
    // starts at the header's size, which makes keyframe offsets count from the start of the file.
    current_ = IndexedSegment{path, std::move(header), bytes.size(), pts, {}};
    current_indexed_ = false;
    (void)sync_folder(live_);
}

// Writes what is pending together with a closing record, then syncs and closes the file. Without
// an open file it does nothing, so it can be called before the first segment.
void DiskReplay::finish_segment() {
    if (!file_) {
        return;
    }
    const auto end = encode_segment_record(kSegmentEndTrack, false, 0, {});
    pending_.insert(pending_.end(), end.begin(), end.end());
    const std::size_t records = pending_.size() - end.size();
    // The closing record counts for no packet; the index keeps the length
    // of the records before it.
    if (Status written = file_->write_all(pending_.data(), pending_.size()); !written) {
        pending_.clear();
        fail(written.message());
        return;
    }
    index_pending(records);
    {
        std::lock_guard guard(lock_);
        // A segment too short to have been flushed enters the index here, and only if it has a
        // keyframe to start playing from.
        if (!current_indexed_) {
            if (!current_->keyframes.empty()) {
                index_.segments.push_back(*current_);
            }
        } else if (!index_.segments.empty()) {
            index_.segments.back() = *current_;
        }
    }
    // The file is closed even when the sync fails, and both members are reset before fail() runs,
    // so that it does not close the file again.
    Status synced = file_->sync_data();
    Status closed = file_->close();
    file_.reset();
    current_.reset();
    if (!synced || !closed) {
        fail(!synced ? synced.message() : closed.message());
    }
}

void DiskReplay::remove_old_segments() {
    std::vector<IndexedSegment> old;
    std::shared_ptr<PreviousReplay> covered;
    {
        // The index gives the segments up under the lock, and the files are deleted after it is
        // released. A file that cannot be deleted now goes with the live folder at the end.
        std::lock_guard guard(lock_);
        old = index_.take_older_than(window_hns_);
        if (previous_ && index_.span_hns() >= window_hns_) {
            covered = std::move(previous_);
        }
    }
    for (const auto& segment : old) {
        std::error_code error;
        std::filesystem::remove(segment.path, error);
    }
    if (covered) {
        // The new recording holds a whole replay: the old one is no longer offered.
        log_line("disk replay: the replay from before the crash is cleared");
        covered->discard();
    }
}

// Runs on the writer thread. The first reason is kept and the callbacks run once; later calls
// return early. Segments already in the index stay there, so a save can still read them.
void DiskReplay::fail(const std::string& reason) {
    {
        std::lock_guard guard(lock_);
        if (failed_) {
            return;
        }
        failed_ = true;
        failure_note_ = "Disk replay stopped (" + reason + "); the replay is kept in memory";
    }
    log_line("disk replay stopped: " + reason);
    queue_.close();
    written_cv_.notify_all();
    // With no file and no current segment, later items find nothing to write to.
    if (file_) {
        (void)file_->close();
        file_.reset();
        current_.reset();
    }
    pending_.clear();
    // Called from the writer thread, so the callback must not call stop() or release the last
    // reference: the thread would have to join itself.
    if (settings_.failed) {
        settings_.failed();
    }
    if (settings_.note_changed) {
        settings_.note_changed();
    }
}

}  // namespace glintora
