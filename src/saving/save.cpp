/*
 * Carries out one save from the request to the posted result. start_save() gives the work its own
 * thread, where save_clip() waits for the media up to the press, lets write_clip() produce the
 * file and posts the outcome. write_clip() tries the disk replay first if there is one, and
 * otherwise writes a snapshot of the memory buffer to a pending clip that gets its final name only
 * once it is complete. The per-source audio and the clip's details come after that, because they
 * go by the published path, and their failure is only logged.
 */
#include "saving/save.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/durable_file.h"
#include "base/folder.h"
#include "base/log.h"
#include "base/memory_trim.h"
#include "base/os.h"
#include "base/os_error.h"
#include "base/thread_name.h"
#include "base/unicode_text.h"
#include "media/byte_sink.h"
#include "media/mp4.h"
#include "saving/app_clip_name.h"
#include "saving/clip_info.h"
#include "saving/clip_markers.h"
#include "saving/disk_save.h"
#include "saving/filename.h"
#include "saving/pending_clip.h"
#include "saving/save_lengths.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

constexpr std::uint16_t kChannels = 2;

// Per-source files that could not all be written go again, so that a
// clip never has half of them.
void remove_per_source_audio(const std::filesystem::path& clips_dir,
                             const std::filesystem::path& clip) {
    // Only the entry named by this clip's file stem is removed, so the files of other clips under
    // the same root stay.
    auto folder = Folder::open(clips_dir);
    if (!folder) {
        return;
    }
    auto root = folder->child(path_from_utf8(kSidecarRootName), false, FileAccess::owner_only);
    if (root) {
        (void)root->remove_tree(path_from_utf8(file_stem(clip)));
    }
}

// Per-source audio beside the clip: the snapshot tracks after the mix, with
// times relative to the first video frame. Its failure never fails the save.
void save_per_source_audio(const std::filesystem::path& clips_dir,
                           const std::filesystem::path& clip, const Snapshot& snapshot,
                           const SaveRequest& request) {
    const std::int64_t first = snapshot.video.front().pts;
    // The last frame's own duration is added, in units of 100 ns: at 50 fps, a last frame
    // 50,000,000 after the first gives 50,200,000. An fps of 0 counts as 1 to avoid dividing by
    // zero. The snapshot must hold at least one video frame.
    const std::int64_t span = snapshot.video.back().pts - first +
                              10'000'000 / std::max<std::int64_t>(snapshot.format.fps, 1);
    std::vector<SidecarTrack> sources;
    for (std::size_t t = 1; t < snapshot.tracks.size(); ++t) {
        // Track 0 is the mix, so track t is source t - 1 in the request's list.
        SidecarTrack source{snapshot.tracks[t].name, {}, source_in_mix(request, t - 1)};
        source.frames.reserve(snapshot.tracks[t].packets.size());
        for (const Packet& packet : snapshot.tracks[t].packets) {
            source.frames.push_back({packet.data, packet.pts - first, packet.keyframe});
        }
        sources.push_back(std::move(source));
    }
    if (Status written = write_sidecar(clip, sources, span, mix_changed_in_clip(request, first));
        !written) {
        log_line("could not save per-source audio: " + written.message());
        remove_per_source_audio(clips_dir, clip);
    }
    (void)set_hidden(clips_dir / path_from_utf8(kSidecarRootName));
}

std::optional<std::uint64_t> free_space(const SaveRequest& request) {
    return request.free_space ? request.free_space(request.clips_dir)
                              : free_space_of(request.clips_dir);
}

// A failed write in plain words: a full disk says so, anything else gets
// `prefix` before the system's text.
Error write_failure(const SaveRequest& request, const Error& error, std::uint64_t needed,
                    const std::string& prefix) {
    if (is_disk_full_error(error.message)) {
        // Free space that cannot be told is reported as 0.
        return Error{disk_full_message(request.clips_dir, free_space(request).value_or(0), needed)};
    }
    return Error{prefix + error.message};
}

// The snapshot a request asks for, with a fresh replay's start applied.
Result<Snapshot> take_snapshot(const SaveRequest& request) {
    std::optional<Snapshot> snapshot =
        request.buffer->snapshot(request.seconds, request.press_time);
    if (!snapshot) {
        return Error{"Nothing recorded yet"};
    }
    if (request.not_before && !start_snapshot_at_or_after(*snapshot, *request.not_before)) {
        return Error{"Nothing new was recorded since the last clip"};
    }
    return std::move(*snapshot);
}

}  // namespace

bool source_in_mix(const SaveRequest& request, std::size_t index) {
    return source_in_mix(request.sources_in_mix, index);
}

bool mix_changed_in_clip(const SaveRequest& request, std::int64_t first_pts) {
    return mix_changed_in_clip(request.mix_changed_at, first_pts);
}

// Markers are looked up between the first frame and the clip's end, and a note on a short clip is
// made only if a length was asked for. With no app, marker or note, nothing is written.
void save_clip_details(const std::filesystem::path& clip, const SaveRequest& request,
                       std::int64_t first_pts, std::int64_t span_hns) {
    ClipInfo info;
    info.app = request.app;
    info.markers_ms = markers_in_clip(request.marks, first_pts, first_pts + span_hns);
    if (request.length_asked) {
        info.note = short_clip_note(request.seconds, span_hns).value_or("");
    }
    if (info == ClipInfo{}) {
        return;
    }
    if (!info.note.empty()) {
        log_line("save: " + info.note);
    }
    if (Status written = write_clip_info(clip, info); !written) {
        log_line("could not save the clip's details: " + written.message());
    }
}

SaveResult write_clip(const SaveRequest& request) {
    if (request.disk) {
        // When the disk replay gives nothing, the save goes on from the buffer in memory.
        if (auto from_disk = write_clip_with_disk(request)) {
            return std::move(*from_disk);
        }
    }
    auto taken = take_snapshot(request);
    if (!taken) {
        return taken.error();
    }
    std::optional<Snapshot> snapshot(std::move(*taken));
    if (Status created = create_folders(request.clips_dir); !created) {
        if (is_disk_full_error(created.message())) {
            // No snapshot size has been worked out yet, so the message goes without a needed
            // amount.
            return Error{disk_full_message(request.clips_dir, 0, std::nullopt)};
        }
        return Error{"Cannot create " + path_to_utf8(request.clips_dir) + ": " + created.message()};
    }
    if (request.default_folder && !os::owned_by_current_user(request.clips_dir)) {
        // Another user made it first: clips must not land where they can read them.
        return Error{"Cannot use " + path_to_utf8(request.clips_dir) +
                     ": it belongs to another user"};
    }
    // With a mix and two sources, in_file is 3 if all tracks are wanted and 1, the mix alone, if
    // not; without audio it is 0. Per-source files need a second track, and they are written
    // whichever way in_file goes.
    const std::size_t in_file = request.all_tracks_in_file
                                    ? snapshot->tracks.size()
                                    : std::min<std::size_t>(1, snapshot->tracks.size());
    const bool per_source = snapshot->tracks.size() >= 2;
    // Has to come before the packet lists are moved out of the snapshot below.
    const std::uint64_t needed = estimated_clip_bytes(*snapshot, in_file, per_source);

    const std::string base = clip_base_name_for(
        request.naming, request.app, request.press_local_time.value_or(local_time_now()));
    auto pending = PendingClip::create(request.clips_dir, base);
    if (!pending) {
        return write_failure(
            request, pending.error(), needed,
            "Cannot write " + path_to_utf8(numbered_clip_path(request.clips_dir, base, 1)) + ": ");
    }
    // Checked once the folder took a file (a folder that takes none says so
    // in its own words) and before a byte is written.
    if (const auto free = free_space(request); free && *free < needed) {
        return Error{disk_full_message(request.clips_dir, *free, needed)};
    }
    PositionedSink* sink = &(*pending)->sink();
    std::unique_ptr<PositionedSink> wrapped;
    if (request.wrap_sink) {
        wrapped = request.wrap_sink(*sink);
        sink = wrapped.get();
    }

    // The MP4 tracks borrow the snapshot's packet lists and give them back
    // afterwards for the per-source files.
    std::vector<Mp4AudioTrack> audio;
    for (std::size_t t = 0; t < in_file; ++t) {
        audio.push_back({snapshot->tracks[t].name, std::move(snapshot->tracks[t].packets),
                         request.audio_kbps * 1000, kChannels, kRecordedAacDelayFrames});
    }
    const auto written = write_mp4(*sink, snapshot->video, snapshot->format, audio);
    // Done before the result is looked at, and needed when all tracks went into the file: the
    // per-source files would otherwise be written from empty lists.
    for (std::size_t t = 0; t < in_file; ++t) {
        snapshot->tracks[t].packets = std::move(audio[t].packets);
    }
    // The wrapper was built on the pending clip's sink, so it goes before that clip is published
    // or removed.
    wrapped.reset();
    if (!written) {
        pending->reset();  // removed first: the space it took counts as free in the message
        return write_failure(request, written.error(), needed, "Mux failed: ");
    }
    auto published = (*pending)->publish();
    if (!published) {
        pending->reset();
        return write_failure(request, published.error(), needed, "");
    }
    const std::filesystem::path clip = std::move(published).value();

    if (per_source) {
        save_per_source_audio(request.clips_dir, clip, *snapshot, request);
    }
    save_clip_details(clip, request, snapshot->video.front().pts, snapshot_span_hns(*snapshot));
    // The clip's entry in its folder (and the sidecar root's) on the device.
    if (Status synced = sync_folder(request.clips_dir); !synced) {
        // The clip already has its final name here and stays in the folder, although the save is
        // reported as failed.
        return Error{synced.message()};
    }
    return clip;
}

namespace {

// Without a press time there is nothing to wait for by name, so a fixed delay lets late packets
// arrive. With one, the buffer is asked every 10 ms, before the deadline is tested, so media
// already there costs no wait. Running out of time is logged and the save goes on with what there
// is.
void wait_for_media(const SaveRequest& request) {
    if (!request.press_time) {
        std::this_thread::sleep_for(kSaveSettleDelay);
        return;
    }
    const auto limit = std::chrono::steady_clock::now() + kPressWaitLimit;
    while (!request.buffer->reached(*request.press_time)) {
        if (std::chrono::steady_clock::now() >= limit) {
            log_line("save: media up to the press did not arrive within " +
                     std::to_string(kPressWaitLimit.count()) + " ms; the clip ends earlier");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// Does the whole save on the calling thread, waiting included. The outcome is logged before it is
// posted, since posting gives the result away.
void save_clip(const SaveRequest& request, SaveResultPoster& poster) {
    wait_for_media(request);
    auto result = std::make_unique<SaveResult>(write_clip(request));
    if (result->ok()) {
        log_line("saved " + path_to_utf8(result->value()));
    } else {
        log_line("save failed: " + result->message());
    }
    (void)poster.post(std::move(result));
    // The snapshot and the file's buffers are gone now.
    return_free_memory();
}

// The thread is detached and nobody joins it, so the poster is the only way the outcome gets back.
// The lambda owns the request and a share of the poster, which keeps both alive after the caller
// has returned.
void start_save(SaveRequest request, std::shared_ptr<SaveResultPoster> poster) {
    std::thread([request = std::move(request), poster = std::move(poster)] {
        set_current_thread_name("save");
        save_clip(request, *poster);
    }).detach();
}

}  // namespace glintora
