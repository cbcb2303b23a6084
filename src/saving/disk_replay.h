// The replay kept on disk: every packet the replay buffer takes in also goes,
// through a bounded write-behind queue, to a writer thread ("replay-disk")
// that appends it to a ring of segment files in a private folder. Memory
// holds the index of what is on disk, the queue and the buffer's short tail.
// The newest data reaches the device at least twice a second, and a file
// marks the replay as live, so a run that ends without stopping leaves a
// replay the next start can offer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/durable_file.h"
#include "base/result.h"
#include "media/buffer.h"
#include "saving/replay_index.h"
#include "saving/replay_mix.h"
#include "saving/write_behind_queue.h"

namespace glintora {

// The replay length a disk replay allows.
inline constexpr std::uint32_t kMaxDiskClipSeconds = 3600;
// What the replay buffer keeps in memory beside a disk replay: the newest
// moments, which a save takes from memory while the writer catches up.
inline constexpr std::uint32_t kDiskReplayMemorySeconds = 10;

// The platform's private cache folder for the disk replay (Linux:
// $XDG_CACHE_HOME/glintora/replay, else ~/.cache/glintora/replay; Windows:
// %LOCALAPPDATA%\Glintora\Replay). Not created here.
std::filesystem::path replay_cache_folder();

struct DiskReplaySettings {
    std::filesystem::path folder;  // created owner-only when missing
    std::uint32_t clip_seconds = 0;
    std::uint32_t video_kbps = 0;
    std::uint32_t audio_kbps = 0;
    std::vector<std::string> track_names;
    // Which sources are in the mix as the recording starts; kept beside the
    // segments, so that a replay saved after a crash knows it.
    ReplayMix mix;
    std::size_t queue_bytes = 0;  // 0: about four seconds at the bitrates, at least 16 MiB
    std::chrono::milliseconds sync_interval{500};
    std::int64_t segment_hns = 0;  // 0: a sixtieth of the window, 10 s to 60 s
    // The recorder's clock (the packets' time scale), so that a segment's
    // wall-clock stamp is the moment of its first picture; empty: the
    // moment the segment begins on disk.
    std::function<std::int64_t()> clock_now;
    // Runs when note() changes, on the thread that changed it.
    std::function<void()> note_changed;
    // Runs once on the writer thread when the disk replay stops by itself
    // (the disk is full or failing).
    std::function<void()> failed;
    // Runs on the thread that rebuilt the index of a replay left by a run
    // that did not stop, once previous() offers it.
    std::function<void()> previous_found;
};

// Bytes a disk replay of these settings needs free before it starts.
std::uint64_t disk_replay_space_needed(const DiskReplaySettings& settings);

// A replay left on disk by a run that did not stop, with the mix choice that
// run kept beside it. Its folder is removed once discarded and let go by
// everyone (a save may still be reading it).
class PreviousReplay {
  public:
    PreviousReplay(std::filesystem::path folder, ReplayIndex index, ReplayMix mix)
        : folder_(std::move(folder)), index_(std::move(index)), mix_(std::move(mix)) {}
    ~PreviousReplay();
    PreviousReplay(const PreviousReplay&) = delete;
    PreviousReplay& operator=(const PreviousReplay&) = delete;

    const ReplayIndex& index() const { return index_; }
    const ReplayMix& mix() const { return mix_; }
    std::uint32_t seconds() const;
    void discard() { discarded_ = true; }

  private:
    std::filesystem::path folder_;
    ReplayIndex index_;
    ReplayMix mix_;
    std::atomic<bool> discarded_{false};
};

class DiskReplay final : public ReplayTap {
  public:
    // Fails, saying why, when the folder cannot be made or the free space is
    // short. Moves a replay left by a run that did not stop aside to offer
    // it; its index is rebuilt on a thread of its own ("replay-rebuild"), as
    // reading an hour's segments back takes a while, and previous() offers
    // it once that is done.
    static Result<std::shared_ptr<DiskReplay>> start(DiskReplaySettings settings);
    ~DiskReplay() override;
    DiskReplay(const DiskReplay&) = delete;
    DiskReplay& operator=(const DiskReplay&) = delete;

    // Writes what is queued, closes the segment and joins the writer. The
    // segments are removed when the last holder lets go.
    void stop();

    void format_changed(const VideoFormat& format) override;
    void video_packet(const Packet& packet) override;
    void audio_packet(std::size_t track, const Packet& packet) override;
    // A source joined or left the mix: the writer thread replaces the kept
    // choice in turn with the packets; the caller never waits for the disk.
    void mix_changed(ReplayMix mix);

    // A copy of the index of what is on disk now.
    ReplayIndex index() const;
    // Waits until everything queued before the call is on disk (or dropped);
    // false when that did not happen within `limit` or the writer stopped.
    bool wait_written(std::chrono::milliseconds limit) const;
    bool failed() const;
    // What the status line adds: why the disk replay stopped, or how much
    // video the disk could not keep up with; empty while all is well.
    std::string note() const;
    // The replay from before a crash, while it is offered (none while its
    // index is still being rebuilt).
    std::shared_ptr<PreviousReplay> previous() const;
    // Waits until no rebuild of a replay from before runs any more; false
    // when one still does after `limit`.
    bool wait_rebuilt(std::chrono::milliseconds limit) const;
    // Stops offering it and removes it (once no save reads it).
    void discard_previous();

    const std::filesystem::path& live_folder() const { return live_; }

  private:
    explicit DiskReplay(DiskReplaySettings settings);
    void push(QueuedPacket item);
    void run_writer();
    void write_item(QueuedPacket& item);
    void write_mix();
    void append_record(std::uint8_t track, const Packet& packet);
    bool flush();
    // The records written from pending_ (their first `record_bytes`) join
    // the current segment's index; pending_ empties.
    void index_pending(std::size_t record_bytes);
    void open_segment(std::int64_t pts);
    void finish_segment();
    void remove_old_segments();
    void fail(const std::string& reason);
    void rebuild_previous(const std::filesystem::path& folder, std::stop_token stop);

    DiskReplaySettings settings_;
    std::filesystem::path live_;
    std::int64_t window_hns_ = 0;
    WriteBehindQueue queue_;

    mutable std::mutex lock_;
    mutable std::condition_variable written_cv_;
    ReplayIndex index_;
    std::uint64_t pushed_ = 0;   // queue sequence of the newest push
    std::uint64_t written_ = 0;  // sequence of the newest item on disk
    bool failed_ = false;
    bool stopped_ = false;
    std::string failure_note_;
    std::size_t reported_drops_ = 0;
    std::shared_ptr<PreviousReplay> previous_;
    std::optional<ReplayMix> unwritten_mix_;  // the newest choice not yet on disk
    bool rebuilding_ = false;
    mutable std::condition_variable rebuilt_cv_;

    // The writer thread's own.
    std::optional<DurableFile> file_;
    std::optional<IndexedSegment> current_;
    bool current_indexed_ = false;
    std::vector<std::uint8_t> pending_;  // records not yet written
    std::vector<IndexedKeyframe> pending_keyframes_;
    std::optional<std::int64_t> pending_last_video_;
    std::uint64_t next_segment_ = 1;
    std::optional<VideoFormat> format_;
    std::chrono::steady_clock::time_point last_sync_{};
    bool unsynced_ = false;

    std::thread writer_;
    std::jthread rebuild_;  // last: joined (asked to stop first) before the rest goes
};

}  // namespace glintora
