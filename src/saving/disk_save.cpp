#include "saving/disk_save.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/durable_file.h"
#include "base/log.h"
#include "base/os.h"
#include "base/unicode_text.h"
#include "media/byte_sink.h"
#include "media/mp4_stream.h"
#include "saving/app_clip_name.h"
#include "saving/filename.h"
#include "saving/pending_clip.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

constexpr std::uint16_t kChannels = 2;
constexpr std::int64_t kHnsPerSecond = 10'000'000;
// How much later than its time sound may reach the disk (the audio encoder
// runs half a second behind, more on a busy machine).
constexpr std::int64_t kLateSoundHns = 5 * kHnsPerSecond;

struct VideoRecord {
    std::size_t reader = 0;
    SegmentRecord record;
};

// Where one sound frame of the clip lies: in a segment file, or in the
// memory's newest seconds. Small, as an hour holds about 170,000 a track.
struct SoundFrame {
    static constexpr std::uint32_t kInMemory = UINT32_MAX;

    std::int64_t pts = 0;
    std::uint64_t at = 0;  // the payload's place in its segment; in memory, the packet's index
    std::uint32_t length = 0;
    std::uint32_t reader = kInMemory;
};

// The clip's sound, read from the segments (or the memory's tail) frame by
// frame as the writers place it.
class ClipSound final : public AudioFrameSource {
  public:
    ClipSound(std::vector<SegmentFileReader>& readers, const Snapshot* tail,
              std::vector<std::vector<SoundFrame>> tracks)
        : readers_(readers), tail_(tail), tracks_(std::move(tracks)) {}

    std::size_t frame_count(std::size_t track) const override { return tracks_[track].size(); }
    std::int64_t frame_pts(std::size_t track, std::size_t frame) const override {
        return tracks_[track][frame].pts;
    }
    Result<std::span<const std::uint8_t>> read_frame(std::size_t track,
                                                     std::size_t frame) override {
        const SoundFrame& where = tracks_[track][frame];
        if (where.reader == SoundFrame::kInMemory) {
            return tail_->tracks[track].packets[where.at].data.span();
        }
        const SegmentRecord record{static_cast<std::uint8_t>(track + 1), true, where.pts,
                                   where.length, where.at};
        return readers_[where.reader].read_packet(record, scratch_);
    }

  private:
    std::vector<SegmentFileReader>& readers_;
    const Snapshot* tail_;
    std::vector<std::vector<SoundFrame>> tracks_;
    std::vector<std::uint8_t> scratch_;
};

// About what the clip takes on disk: its media (read back from the
// segments' record lengths), its index and the per-source files.
std::uint64_t estimated_disk_clip_bytes(const std::vector<VideoRecord>& video,
                                        const std::vector<std::vector<SoundFrame>>& audio,
                                        const DiskClipPlan& plan, std::size_t track_count) {
    std::uint64_t video_bytes = 0;
    for (const VideoRecord& entry : video) {
        video_bytes += entry.record.length;
    }
    std::size_t frames = video.size();
    if (plan.tail) {
        for (const Packet& packet : plan.tail->video) {
            video_bytes += packet.data.size();
        }
        frames += plan.tail->video.size();
    }
    std::uint64_t audio_bytes = 0;
    std::size_t audio_frames = 0;
    for (std::size_t t = 0; t < track_count; ++t) {
        for (const SoundFrame& frame : audio[t]) {
            // The first track goes in the file, the others beside it (and in
            // it too when every track is in the file).
            const std::uint64_t copies = (t == 0 || !plan.all_tracks_in_file) ? 1 : 2;
            audio_bytes += copies * frame.length;
        }
        audio_frames += audio[t].size();
    }
    // The index: a few bytes a sample, and a margin for the boxes.
    constexpr std::uint64_t kIndexBytesPerSample = 16;
    constexpr std::uint64_t kBoxesMargin = 64 * 1024;
    return video_bytes + audio_bytes + kIndexBytesPerSample * (frames + audio_frames) +
           kBoxesMargin;
}

std::optional<std::int64_t> first_keyframe_at_or_after(const ReplayIndex& index,
                                                       std::int64_t time) {
    for (const IndexedSegment& segment : index.segments) {
        for (const IndexedKeyframe& keyframe : segment.keyframes) {
            if (keyframe.pts >= time) {
                return keyframe.pts;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

SaveResult write_disk_clip(const ReplayIndex& index, const DiskClipPlan& plan) {
    const auto start = index.start_for(plan.cut);
    if (!start) {
        return Error{"Nothing recorded yet"};
    }
    const SegmentHeader& header = index.segments[start->segment].header;
    const VideoFormat format = header.format;
    const std::size_t track_count = header.track_names.size();
    if (plan.tail && (plan.tail->format != format || plan.tail->tracks.size() != track_count)) {
        return Error{"the replay on disk and in memory do not match"};
    }
    const std::int64_t start_pts = start->keyframe.pts;

    // Every segment file is opened before anything is read: a segment the
    // recorder removes meanwhile stays readable through its open file.
    const std::size_t first_segment = start->segment > 0 ? start->segment - 1 : 0;
    std::vector<SegmentFileReader> readers;
    std::vector<std::size_t> reader_segment;
    for (std::size_t s = first_segment; s < index.segments.size(); ++s) {
        // Sound reaches the disk up to a few seconds after the pictures of
        // its time: segments begun after the disk's part may still hold some.
        if (index.segments[s].keyframes.front().pts >= plan.disk_end &&
            (plan.disk_end == INT64_MAX ||
             index.segments[s].keyframes.front().pts - plan.disk_end > kLateSoundHns)) {
            break;
        }
        auto reader = SegmentFileReader::open(index.segments[s].path);
        if (!reader) {
            if (s < start->segment) {
                continue;  // only its last sound was wanted
            }
            log_line("disk replay: " + reader.message() + "; the clip ends before it");
            break;
        }
        readers.push_back(std::move(reader.value()));
        reader_segment.push_back(s);
    }

    // Where each picture and each sound frame lies, from the records' heads.
    // The sound's records are checked here too (they are small and mostly
    // come with the heads' reads), so damage ends the clip where it lies.
    std::vector<VideoRecord> video;
    std::vector<std::vector<SoundFrame>> audio(track_count);
    std::vector<std::uint8_t> scratch;
    std::optional<std::int64_t> last_video;
    bool ended = false;
    for (std::size_t r = 0; r < readers.size() && !ended; ++r) {
        const std::size_t s = reader_segment[r];
        const IndexedSegment& segment = index.segments[s];
        while (auto record = readers[r].next(nullptr, segment.length)) {
            if (record->pts >= plan.disk_end || record->pts < start_pts) {
                continue;
            }
            if (record->track == 0) {
                if (s < start->segment ||
                    (s == start->segment &&
                     record->offset - kSegmentRecordHeaderSize < start->keyframe.record) ||
                    (last_video && record->pts <= *last_video)) {
                    continue;
                }
                last_video = record->pts;
                video.push_back({r, *record});
                continue;
            }
            if (Status checked = readers[r].read_payload(*record, scratch); !checked) {
                log_line("disk replay: " + checked.message() + "; the clip ends there");
                ended = true;
                break;
            }
            audio[record->track - 1].push_back(
                {record->pts, record->offset, record->length, static_cast<std::uint32_t>(r)});
        }
    }
    scratch = {};
    if (video.empty() || !video.front().record.keyframe) {
        return Error{"Nothing recorded yet"};
    }
    const std::int64_t disk_video_end = video.back().record.pts;
    for (std::size_t t = 0; t < track_count; ++t) {
        // A damaged stretch can leave sound past the last picture kept.
        std::erase_if(audio[t], [&](const SoundFrame& f) {
            return ended && f.pts > disk_video_end + kHnsPerSecond;
        });
        std::stable_sort(audio[t].begin(), audio[t].end(),
                         [](const SoundFrame& a, const SoundFrame& b) { return a.pts < b.pts; });
        if (plan.tail) {
            const std::vector<Packet>& packets = plan.tail->tracks[t].packets;
            for (std::size_t p = 0; p < packets.size(); ++p) {
                if (audio[t].empty() || packets[p].pts > audio[t].back().pts) {
                    audio[t].push_back({packets[p].pts, p,
                                        static_cast<std::uint32_t>(packets[p].data.size()),
                                        SoundFrame::kInMemory});
                }
            }
        }
    }

    if (Status created = create_folders(plan.clips_dir); !created) {
        if (is_disk_full_error(created.message())) {
            return Error{disk_full_message(plan.clips_dir, 0, std::nullopt)};
        }
        return Error{"Cannot create " + path_to_utf8(plan.clips_dir) + ": " + created.message()};
    }
    if (plan.default_folder && !os::owned_by_current_user(plan.clips_dir)) {
        // Another user made it first: clips must not land where they can read them.
        return Error{"Cannot use " + path_to_utf8(plan.clips_dir) + ": it belongs to another user"};
    }
    const std::uint64_t needed = estimated_disk_clip_bytes(video, audio, plan, track_count);
    auto free_space = [&]() {
        return plan.free_space ? plan.free_space(plan.clips_dir) : free_space_of(plan.clips_dir);
    };
    // A failed write in plain words: a full disk says so.
    auto failure = [&](const std::string& prefix, const std::string& message) {
        if (is_disk_full_error(message)) {
            return Error{disk_full_message(plan.clips_dir, free_space().value_or(0), needed)};
        }
        return Error{prefix + message};
    };
    const std::string base =
        plan.base_name.empty() ? clip_base_name(local_time_now()) : plan.base_name;
    auto pending = PendingClip::create(plan.clips_dir, base);
    if (!pending) {
        return failure(
            "Cannot write " + path_to_utf8(numbered_clip_path(plan.clips_dir, base, 1)) + ": ",
            pending.error().message);
    }
    // Checked once the folder took a file and before a byte is written.
    if (const auto free = free_space(); free && *free < needed) {
        return Error{disk_full_message(plan.clips_dir, *free, needed)};
    }
    PositionedSink& sink = (*pending)->sink();

    const std::size_t in_file =
        plan.all_tracks_in_file ? track_count : std::min<std::size_t>(1, track_count);
    std::vector<Mp4AudioTrack> tracks;
    for (std::size_t t = 0; t < in_file; ++t) {
        tracks.push_back({header.track_names[t],
                          {},
                          plan.audio_kbps * 1000,
                          kChannels,
                          kRecordedAacDelayFrames});
    }
    const std::size_t tail_frames = plan.tail ? plan.tail->video.size() : 0;
    ClipSound sound(readers, plan.tail, std::move(audio));
    auto writer =
        Mp4StreamWriter::start(sink, format, std::move(tracks), sound, video.size() + tail_frames);
    if (!writer) {
        return failure("Mux failed: ", writer.message());
    }
    std::int64_t first_pts = video.front().record.pts;
    std::int64_t last_pts = first_pts;
    auto add = [&](const Packet& packet) -> Status {
        last_pts = packet.pts;
        return writer->add_video(packet);
    };
    SegmentReadWindow window;
    for (const VideoRecord& entry : video) {
        auto packet = readers[entry.reader].read_packet_in_order(entry.record, window);
        if (!packet) {
            log_line("disk replay: " + packet.message() + "; the clip's disk part ends there");
            break;
        }
        if (Status added =
                add({std::move(packet.value()), entry.record.pts, entry.record.keyframe});
            !added) {
            pending->reset();  // removed first: the space it took counts as free
            return failure("Mux failed: ", added.message());
        }
    }
    if (plan.tail) {
        for (const Packet& packet : plan.tail->video) {
            if (packet.pts <= last_pts) {
                continue;
            }
            if (Status added = add(packet); !added) {
                pending->reset();
                return failure("Mux failed: ", added.message());
            }
        }
    }
    if (auto finished = writer->finish(); !finished) {
        pending->reset();
        return failure("Mux failed: ", finished.message());
    }
    auto published = (*pending)->publish();
    if (!published) {
        pending->reset();
        return failure("", published.error().message);
    }
    const std::filesystem::path clip = std::move(published).value();
    const std::int64_t span =
        last_pts - first_pts + kHnsPerSecond / std::max<std::int64_t>(format.fps, 1);

    if (track_count >= 2) {
        std::vector<SidecarSource> sources;
        for (std::size_t t = 1; t < track_count; ++t) {
            sources.push_back(
                {header.track_names[t], t, source_in_mix(plan.mix.sources_in_mix, t - 1)});
        }
        const bool mix_changed = mix_changed_in_clip(plan.mix.changed_at, first_pts);
        if (Status written = write_sidecar(clip, sources, sound, first_pts, span, mix_changed);
            !written) {
            log_line("could not save per-source audio: " + written.message());
        }
        (void)set_hidden(plan.clips_dir / path_from_utf8(kSidecarRootName));
    }
    if (plan.request) {
        save_clip_details(clip, *plan.request, first_pts, span);
    }
    if (Status synced = sync_folder(plan.clips_dir); !synced) {
        return Error{synced.message()};
    }
    return clip;
}

std::optional<SaveResult> write_clip_with_disk(const SaveRequest& request) {
    std::optional<Snapshot> tail = request.buffer->snapshot(0, request.press_time);
    if (!tail) {
        return std::nullopt;
    }
    std::int64_t cut =
        tail->video.back().pts - static_cast<std::int64_t>(request.seconds) * kHnsPerSecond;
    const std::int64_t tail_start = tail->video.front().pts;
    if (request.not_before && *request.not_before > cut) {
        // A fresh replay: the clip starts at the first keyframe from the
        // end of the last one.
        cut = *request.not_before;
    }
    if (tail_start <= cut) {
        return std::nullopt;
    }
    // What the memory holds reached the queue before it: once the queue is
    // written, the disk holds everything older.
    if (!request.disk->wait_written(std::chrono::seconds(3)) && !request.disk->failed()) {
        log_line("save: the disk replay is behind; the clip may miss a moment before its end");
    }
    const ReplayIndex index = request.disk->index();
    if (index.empty() || index.first_pts() >= tail_start ||
        index.segments.front().header.format != tail->format) {
        return std::nullopt;
    }
    if (request.not_before && cut == *request.not_before) {
        const auto first_at_or_after = first_keyframe_at_or_after(index, cut);
        if (!first_at_or_after || *first_at_or_after >= tail_start) {
            return std::nullopt;  // memory alone holds what is new
        }
        cut = *first_at_or_after;
    }
    DiskClipPlan plan;
    plan.clips_dir = request.clips_dir;
    plan.cut = cut;
    plan.disk_end = tail_start;
    plan.tail = &*tail;
    plan.audio_kbps = request.audio_kbps;
    plan.all_tracks_in_file = request.all_tracks_in_file;
    plan.base_name = clip_base_name_for(request.naming, request.app,
                                        request.press_local_time.value_or(local_time_now()));
    plan.default_folder = request.default_folder;
    plan.free_space = request.free_space;
    plan.mix = {request.sources_in_mix, request.mix_changed_at};
    plan.request = &request;
    return write_disk_clip(index, plan);
}

SaveResult write_previous_replay(const PreviousReplay& previous,
                                 const std::filesystem::path& clips_dir, bool all_tracks_in_file) {
    const ReplayIndex& index = previous.index();
    if (index.empty()) {
        return Error{"Nothing recorded yet"};
    }
    DiskClipPlan plan;
    plan.clips_dir = clips_dir;
    plan.audio_kbps = index.segments.front().header.audio_kbps;
    plan.all_tracks_in_file = all_tracks_in_file;
    plan.mix = previous.mix();
    return write_disk_clip(index, plan);
}

}  // namespace glintora
