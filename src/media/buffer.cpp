/*
 * Keeps the latest encoded video and audio in memory and copies clips out of it on request. Video
 * packets are prepared first, so that keyframes carry their parameter sets where these are known,
 * and are then queued under `lock_`; a new keyframe triggers the eviction of old video and, with
 * it, old audio. `gaps_` remembers pauses in recording, so that window and clip lengths count
 * recorded time and a snapshot can shift timestamps across them. Methods ending in _locked expect
 * the caller to hold `lock_`. A tap, when set, is handed packets as they are queued.
 */
#include "media/buffer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "base/log.h"
#include "media/codec.h"

namespace glintora {
namespace {

// Timestamps count units of 100 ns, ten million to the second.
constexpr std::int64_t kHnsPerSecond = 10'000'000;
// One AAC frame: 1024 samples at 48 kHz.
constexpr std::int64_t kAacFrameHns = 1024 * kHnsPerSecond / 48'000;

// At 60 fps this is 166,666 units, rounded down. A rate of 0 counts as 1, which avoids a division
// by zero.
std::int64_t frame_hns(const VideoFormat& format) {
    return kHnsPerSecond / std::max<std::int64_t>(format.fps, 1);
}

// "recording paused for 60.1 s"
std::string paused_log_line(const RecordingGap& gap) {
    char text[64];
    std::snprintf(text, sizeof text, "recording paused for %.1f s",
                  static_cast<double>(gap.length()) / kHnsPerSecond);
    return text;
}

// Track 0 is the mix when there are two or more sources, which moves the sources to 1 and up. A
// single source is its own only track, and no sources give no tracks.
std::vector<std::string> names_of_tracks(const std::vector<std::string>& sources) {
    std::vector<std::string> names;
    if (sources.size() >= 2) {
        names.push_back("Mix");
    }
    names.insert(names.end(), sources.begin(), sources.end());
    return names;
}

}  // namespace

namespace {

// `owned`, when given, already holds `data` in a shared block: kept as it is
// unless parameter sets must go in.
PreparedVideoPacket prepare(VideoCodec codec, std::span<const std::uint8_t> data,
                            const SharedBytes* owned, std::int64_t pts, bool clean_point,
                            ParamCache& cache, SequenceHeaderSource& encoder) {
    // Frames other than keyframes pass through untouched. A keyframe that carries parameter sets
    // refreshes the cache, and one without them gets the cached sets inserted, so that a clip can
    // begin at it.
    PreparedVideoPacket prepared;
    prepared.packet.pts = pts;
    prepared.packet.keyframe = clean_point || is_keyframe(codec, data);
    prepared.parameter_sets_in_band = has_parameter_sets(codec, data);
    auto unchanged = [&] { return owned ? *owned : SharedBytes::copy_of(data); };
    if (!prepared.packet.keyframe) {
        prepared.packet.data = unchanged();
        return prepared;
    }
    if (prepared.parameter_sets_in_band) {
        cache.blob = extract_parameter_sets(codec, data);
        prepared.packet.data = unchanged();
        return prepared;
    }
    // The encoder is asked when no earlier keyframe has filled the cache. An empty header is not
    // stored, so the next keyframe asks again.
    if (!cache.blob && codec != VideoCodec::Av1) {
        auto header = encoder.sequence_header();
        if (!header.empty()) {
            cache.blob = std::move(header);
        }
    }
    if (cache.blob) {
        // The sets go in at the position the codec requires, which need not be the very start. The
        // result is a new block; the caller's data is not changed.
        const std::size_t at = parameter_set_insert_position(codec, data);
        prepared.packet.data = SharedBytes::concat({data.first(at), *cache.blob, data.subspan(at)});
    } else {
        prepared.packet.data = unchanged();
    }
    return prepared;
}

}  // namespace

PreparedVideoPacket prepare_video_packet(VideoCodec codec, std::span<const std::uint8_t> data,
                                         std::int64_t pts, bool clean_point, ParamCache& cache,
                                         SequenceHeaderSource& encoder) {
    return prepare(codec, data, nullptr, pts, clean_point, cache, encoder);
}

PreparedVideoPacket prepare_video_packet(VideoCodec codec, const SharedBytes& data,
                                         std::int64_t pts, bool clean_point, ParamCache& cache,
                                         SequenceHeaderSource& encoder) {
    return prepare(codec, data.span(), &data, pts, clean_point, cache, encoder);
}

std::shared_ptr<ReplayBuffer> ReplayBuffer::create(std::uint32_t clip_seconds,
                                                   const std::vector<std::string>& source_names) {
    return std::make_shared<ReplayBuffer>(clip_seconds, source_names);
}

// Three seconds are kept beyond the clip length, so 30 s gives a window of 33 s, or 330,000,000
// units.
ReplayBuffer::ReplayBuffer(std::uint32_t clip_seconds, const std::vector<std::string>& source_names)
    : window_((static_cast<std::int64_t>(clip_seconds) + 3) * kHnsPerSecond) {
    for (auto& name : names_of_tracks(source_names)) {
        tracks_.push_back({std::move(name), {}});
    }
    // The counters start at zero. The array is sized once, which works because tracks are never
    // added or removed later.
    track_size_hints_ = std::make_unique<std::atomic<std::size_t>[]>(tracks_.size());
}

void ReplayBuffer::set_format(const VideoFormat& format) {
    std::lock_guard guard(lock_);
    if (!format_ || *format_ != format) {
        // Packets of two formats must not share the queue, because a snapshot carries a single
        // format for all its video. Gaps go with the video they were measured in; audio stays.
        // Setting an equal format again drops nothing.
        video_.clear();
        if (tap_) {
            tap_->format_changed(format);
        }
        gaps_.clear();
    }
    format_ = format;
    publish_sizes_locked();
}

void ReplayBuffer::ingest_video(VideoCodec codec, const std::vector<EncodedOutput>& outputs,
                                ParamCache& cache, SequenceHeaderSource& encoder) {
    if (outputs.empty()) {
        return;
    }
    // Detection, parameter sets and the copy need no shared state: done
    // before locking so that the lock covers only the queues.
    std::vector<PreparedVideoPacket> prepared;
    prepared.reserve(outputs.size());
    for (const auto& output : outputs) {
        prepared.push_back(prepare_video_packet(codec, output.data, output.pts, output.clean_point,
                                                cache, encoder));
    }
    std::vector<std::string> notes;
    {
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            // True for the first packet ever and again after a format change has emptied the
            // queue. The note must be built before the packet is moved away below.
            if (video_.empty()) {
                notes.push_back(
                    "video: first " + std::string(codec_display_name(codec)) + " packet " +
                    std::to_string(outputs[i].data.size()) + " bytes, keyframe " +
                    (prepared[i].packet.keyframe ? "true" : "false") + ", params in-band " +
                    (prepared[i].parameter_sets_in_band ? "true" : "false"));
            }
            if (auto gap = push_video_locked(std::move(prepared[i].packet))) {
                notes.push_back(paused_log_line(*gap));
            }
        }
        publish_sizes_locked();
    }
    // Logged after the lock is released, so that slow log output does not hold up the other
    // threads using the buffer.
    for (const std::string& note : notes) {
        log_line(note);
    }
}

// A packet that is not later than the newest one is dropped without reaching the tap, which keeps
// the queue's timestamps strictly rising. Returns the gap when this packet ends a pause.
std::optional<RecordingGap> ReplayBuffer::push_video_locked(Packet packet) {
    if (!video_.empty() && packet.pts <= video_.back().pts) {
        return std::nullopt;
    }
    std::optional<RecordingGap> gap;
    if (!video_.empty() && format_) {
        gap = gaps_.note_frame(video_.back().pts, packet.pts, frame_hns(*format_));
        if (gap) {
            drop_audio_inside_locked(*gap);
        }
    }
    const bool keyframe = packet.keyframe;
    // The tap comes before the push, since the push moves the packet away. It is called with the
    // lock held, so it must not call back into a method that takes the lock.
    if (tap_) {
        tap_->video_packet(packet);
    }
    video_.push_back(std::move(packet));
    // Eviction removes whole groups of frames, so it is tried once per keyframe; in between, the
    // queue may grow past the window.
    if (keyframe) {
        evict_video_locked();
    }
    return gap;
}

// Pops packets from the back down to the gap's start, setting aside those that lie after the gap.
// They are collected newest first, so they are put back in reverse to restore the time order.
void ReplayBuffer::drop_audio_inside_locked(const RecordingGap& gap) {
    // Audio arrives behind the video: only the newest packets can lie inside.
    for (auto& track : tracks_) {
        auto& packets = track.packets;
        std::vector<Packet> after;
        while (!packets.empty() && packets.back().pts >= gap.start) {
            if (!gap.contains(packets.back().pts)) {
                after.push_back(std::move(packets.back()));
            }
            packets.pop_back();
        }
        for (auto it = after.rbegin(); it != after.rend(); ++it) {
            packets.push_back(std::move(*it));
        }
    }
}

void ReplayBuffer::evict_video_locked() {
    // The window counts recorded time: a pause in recording keeps what came before it.
    const std::int64_t newest = video_.back().pts;
    while (!video_.empty()) {
        // Frames ahead of the first keyframe cannot be decoded without the one they build on, so
        // they are dropped at once.
        if (!video_.front().keyframe) {
            video_.pop_front();
            continue;
        }
        std::size_t next = 1;
        while (next < video_.size() && !video_[next].keyframe) {
            ++next;
        }
        // The oldest group goes when the keyframe after it still leaves a full window. With a 33 s
        // window and keyframes every 2 s from 0, the group at 0 goes when the newest is at 36 s
        // (36 - 2 = 34), and the one at 2 stays (36 - 4 = 32). The last group is never removed, so
        // front() is valid after the loop.
        if (next == video_.size() || gaps_.recorded_between(video_[next].pts, newest) < window_) {
            break;
        }
        for (std::size_t i = 0; i < next; ++i) {
            video_.pop_front();
        }
    }
    gaps_.forget_before(video_.front().pts);
    // One second of audio stays ahead of the oldest video.
    evict_audio_locked(video_.front().pts - kHnsPerSecond);
}

// Stops at the first packet at or after the cutoff, so it counts on each track being in time
// order.
void ReplayBuffer::evict_audio_locked(std::int64_t cutoff) {
    for (auto& track : tracks_) {
        while (!track.packets.empty() && track.packets.front().pts < cutoff) {
            track.packets.pop_front();
        }
    }
}

void ReplayBuffer::push_audio(std::size_t track, const std::vector<EncodedOutput>& outputs) {
    if (outputs.empty()) {
        return;
    }
    std::vector<Packet> packets;
    // An unknown track leaves `packets` empty, so the loop below never indexes `tracks_` out of
    // range. The bytes are copied here to keep that work outside the lock.
    if (track < tracks_.size()) {  // the track list never changes after creation
        packets.reserve(outputs.size());
        for (const auto& output : outputs) {
            packets.push_back({SharedBytes::copy_of(output.data), output.pts, true});
        }
    }
    std::lock_guard guard(lock_);
    for (auto& packet : packets) {
        // The silence filled in over a pause in recording is not kept.
        const bool in_gap = !video_.empty() && gaps_.containing(packet.pts, video_.back().pts);
        if (!in_gap) {
            if (tap_) {
                tap_->audio_packet(track, packet);
            }
            tracks_[track].packets.push_back(std::move(packet));
        }
    }
    // Once there is video, old audio is removed by evict_video_locked instead.
    if (video_.empty()) {
        // Without video, audio is held for one window measured from the
        // newest frame of any track.
        std::int64_t newest = 0;
        bool any = false;
        for (const auto& t : tracks_) {
            if (!t.packets.empty()) {
                // `any` makes the first timestamp found replace the initial 0, which would
                // otherwise win over negative times.
                newest = any ? std::max(newest, t.packets.back().pts) : t.packets.back().pts;
                any = true;
            }
        }
        evict_audio_locked(newest - window_);
    }
    publish_sizes_locked();
}

// Takes no lock, because names and the number of tracks are fixed at construction.
std::vector<std::string> ReplayBuffer::track_names() const {
    std::vector<std::string> names;
    for (const auto& track : tracks_) {
        names.push_back(track.name);
    }
    return names;
}

// The new tap sees packets from the next push on; those already queued are not replayed to it. A
// null pointer detaches the current one.
void ReplayBuffer::set_tap(std::shared_ptr<ReplayTap> tap) {
    std::lock_guard guard(lock_);
    tap_ = std::move(tap);
}

// Nothing is evicted here: a smaller window takes effect at the next keyframe, or at the next
// audio push while there is no video. A larger one cannot bring back what is gone.
void ReplayBuffer::set_clip_seconds(std::uint32_t clip_seconds) {
    std::lock_guard guard(lock_);
    window_ = (static_cast<std::int64_t>(clip_seconds) + 3) * kHnsPerSecond;
}

// Copies the last `seconds` of recorded time, or everything held when it is 0. Frames at or after
// `end` are left out. Returns nothing without a format, without frames before `end`, or without a
// keyframe to start from.
std::optional<Snapshot> ReplayBuffer::snapshot(std::uint32_t seconds,
                                               std::optional<std::int64_t> end) const {
    // The reference lists are allocated and their memory touched before
    // locking, sized from what the writers last published, so that the lock
    // covers only the copying of references.
    constexpr std::size_t kSlack = 256;
    Snapshot snapshot;
    // The hint may be out of date by the time the lock is taken. That costs at most a resize under
    // the lock further down, never a lost packet.
    snapshot.video.resize(video_size_hint_.load(std::memory_order_relaxed) + kSlack);
    snapshot.tracks.resize(tracks_.size());
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        snapshot.tracks[t].packets.resize(track_size_hints_[t].load(std::memory_order_relaxed) +
                                          kSlack);
    }
    std::vector<std::size_t> track_counts(tracks_.size(), 0);
    std::size_t video_count = 0;
    {
        std::lock_guard guard(lock_);
        if (!format_ || video_.empty()) {
            return std::nullopt;
        }
        // The frames up to `end` (all without one).
        std::size_t kept = video_.size();
        if (end) {
            while (kept > 0 && video_[kept - 1].pts >= *end) {
                --kept;
            }
            if (kept == 0) {
                return std::nullopt;
            }
        }
        const std::int64_t newest = video_[kept - 1].pts;
        // Counted in recorded time, so a pause does not shorten the clip. With `seconds` 0 the
        // cutoff lies below the timestamps, and the start falls back to the first keyframe.
        const std::int64_t cutoff =
            seconds != 0 ? gaps_.recorded_back_from(
                               newest, static_cast<std::int64_t>(seconds) * kHnsPerSecond)
                         : std::numeric_limits<std::int64_t>::min();
        std::optional<std::size_t> first_keyframe;
        std::optional<std::size_t> start;
        // Finds the last keyframe at or before the cutoff, so a clip can be longer than asked but
        // not shorter when enough is held. With keyframes at 0, 2, 4 and 6 s, the newest frame at
        // 7 s and 4 s asked, the cutoff is 3 s and the clip starts at 2 s.
        for (std::size_t i = 0; i < kept; ++i) {
            if (!video_[i].keyframe) {
                continue;
            }
            if (!first_keyframe) {
                first_keyframe = i;
            }
            if (video_[i].pts > cutoff) {
                break;
            }
            start = i;
        }
        if (!start) {
            start = first_keyframe;
        }
        if (!start) {
            return std::nullopt;
        }
        snapshot.format = *format_;
        video_count = kept - *start;
        if (snapshot.video.size() < video_count) {
            snapshot.video.resize(video_count);
        }
        for (std::size_t i = 0; i < video_count; ++i) {
            Packet& packet = snapshot.video[i];
            packet = video_[*start + i];
            // The copy is shifted, not the buffered packet. Video and audio are shifted relative
            // to the same `newest`, which keeps them in step.
            packet.pts += gaps_.shift_for(packet.pts, newest);
        }
        // Read from the buffer, not from the shifted copy, because the audio below is compared by
        // its unshifted time.
        const std::int64_t first_pts = video_[*start].pts;
        std::int64_t audio_end = std::numeric_limits<std::int64_t>::max();
        if (end) {
            const std::int64_t frame = kHnsPerSecond / std::max<std::int64_t>(format_->fps, 1);
            // Audio stops with the last kept frame even when `end` lies far beyond it: at 60 fps,
            // with the newest frame at 5 s and `end` at 8 s, it ends 166,666 units after 5 s.
            audio_end = std::min(*end, newest + frame);
        }
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            const auto& packets = tracks_[t].packets;
            auto& out = snapshot.tracks[t].packets;
            snapshot.tracks[t].name = tracks_[t].name;
            if (out.size() < packets.size()) {
                out.resize(packets.size());
            }
            std::size_t count = 0;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                if (packets[i].pts >= first_pts && packets[i].pts < audio_end &&
                    !gaps_.containing(packets[i].pts, newest)) {
                    // `count` advances only for packets that are kept, so the output has no holes.
                    Packet& packet = out[count++];
                    packet = packets[i];
                    packet.pts += gaps_.shift_for(packet.pts, newest);
                }
            }
            track_counts[t] = count;
        }
    }
    // Cuts off the unused slots from the size hints, again outside the lock.
    snapshot.video.resize(video_count);
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        snapshot.tracks[t].packets.resize(track_counts[t]);
    }
    return snapshot;
}

// True when the video and all tracks extend to `time`, each newest packet counting for its own
// length. An audio packet at 9,800,000 lasts until 10,013,333 and so reaches 10,000,000. A track
// that has received nothing keeps the answer false.
bool ReplayBuffer::reached(std::int64_t time) const {
    std::lock_guard guard(lock_);
    if (!format_ || video_.empty()) {
        return false;
    }
    const std::int64_t frame = frame_hns(*format_);
    if (video_.back().pts + frame < time) {
        return false;
    }
    for (const auto& track : tracks_) {
        if (track.packets.empty() || track.packets.back().pts + kAacFrameHns < time) {
            return false;
        }
    }
    return true;
}

// Relaxed order is enough, because the counts merely guide snapshot's allocation and no other data
// is read on the strength of them.
void ReplayBuffer::publish_sizes_locked() {
    video_size_hint_.store(video_.size(), std::memory_order_relaxed);
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        track_size_hints_[t].store(tracks_[t].packets.size(), std::memory_order_relaxed);
    }
}

std::vector<std::size_t> ReplayBuffer::audio_packet_counts() const {
    std::lock_guard lock(lock_);
    std::vector<std::size_t> counts;
    counts.reserve(tracks_.size());
    for (const auto& track : tracks_) {
        counts.push_back(track.packets.size());
    }
    return counts;
}

}  // namespace glintora
