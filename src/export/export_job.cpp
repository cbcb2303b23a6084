#include "export/export_job.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/unicode_text.h"
#include "export/clip_source.h"
#include "export/export_file.h"
#include "export/size_target.h"
#include "media/codec.h"
#include "media/mp4.h"
#include "media/mp4_stream.h"
#include "saving/filename.h"

namespace glintora {
namespace {

// For the log only: 25'000'000 hns gives "2.50".
std::string seconds_text(std::int64_t hns) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(hns) / static_cast<double>(kHnsPerSecond));
    return text;
}

// An uncropped frame still has a rectangle, the source size rounded to even, so the flag decides
// here and not the numbers.
std::string crop_text(const OutputFrame& frame) {
    if (!frame.cropped) {
        return "none";
    }
    const CropRect& r = frame.rect;
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
           ", " + std::to_string(r.h) + ")";
}

// The callback is optional, so an export also runs with none set.
void report(const ExportControls& controls, float value) {
    if (controls.progress) {
        controls.progress(value);
    }
}

std::vector<Mp4AudioTrack> mp4_audio_tracks(std::vector<ExportAudioTrack> audio) {
    std::vector<Mp4AudioTrack> tracks;
    tracks.reserve(audio.size());
    for (ExportAudioTrack& track : audio) {
        tracks.push_back({std::move(track.name), std::move(track.packets), track.kbps * 1000,
                          track.channels, track.priming, std::move(track.config)});
    }
    return tracks;
}

// Wraps errors that come straight from the writer. Those met during the video pass are wrapped
// inside the packet callback, so what the pass returns must not be wrapped again.
Error write_failure(const Error& error) {
    return Error{"Couldn't write the clip: " + error.message};
}

// What a size target plans with: the selection, its picture, and whether
// there is sound (re-encoded at the plan's own rate).
SizeTargetInput size_target_input(std::uint64_t max_bytes, const Selection& selection,
                                  const OutputFrame& frame, std::uint32_t fps,
                                  const std::vector<Mp4Track>& tracks) {
    SizeTargetInput input;
    input.target_bytes = max_bytes;
    input.length_hns = selection.length();
    input.width = frame.rect.w;
    input.height = frame.rect.h;
    input.fps = fps;
    input.has_sound = std::any_of(tracks.begin(), tracks.end(), [](const Mp4Track& track) {
        return track.kind == Mp4TrackKind::Audio;
    });
    return input;
}
}  // namespace

std::string damaged_video_size(std::uint32_t width, std::uint32_t height) {
    return "The clip's video size (" + std::to_string(width) + "x" + std::to_string(height) +
           ") is damaged or larger than an export can take.";
}

// Rounded to a tenth: an end of 12'340'000 hns reads as 1.2 s.
std::string clip_ends_early(std::int64_t end_hns) {
    char text[96];
    std::snprintf(text, sizeof text, "The clip ends at %.1f s; exported to there.",
                  static_cast<double>(end_hns) / static_cast<double>(kHnsPerSecond));
    return text;
}

std::string clip_too_short_for(std::int64_t duration_hns, std::int64_t start_hns) {
    char text[160];
    const double seconds = static_cast<double>(duration_hns) / static_cast<double>(kHnsPerSecond);
    if (start_hns >= duration_hns) {
        std::snprintf(text, sizeof text,
                      "The clip is only %.1f s long: the selection starts after its end.", seconds);
    } else {
        std::snprintf(text, sizeof text,
                      "The clip is only %.1f s long: too little of the selection is in it.",
                      seconds);
    }
    return text;
}

Result<ExportedClip> run_export(const ExportJob& job, const ExportEnvironment& environment) {
    const ExportControls& controls = environment.controls;
    // The platform's services for this thread come first and go last.
    std::unique_ptr<ExportMedia> media = environment.media();

    // 1-2. The clip and its video track.
    auto opened = ClipSource::open(job.source);
    if (!opened) {
        return Error{"Couldn't read the clip: " + opened.message()};
    }
    ClipSource& source = *opened;
    const Mp4Track* track = nullptr;
    for (const Mp4Track& each : source.tracks()) {
        if (each.kind == Mp4TrackKind::Video) {
            track = &each;
            break;
        }
    }
    if (track == nullptr) {
        return Error{kNoVideoTrack};
    }
    auto blob = config_to_parameter_sets(track->codec, track->config);
    if (!blob || blob->empty()) {
        return Error{kUnreadableVideoSettings};
    }
    if (track->samples.empty()) {
        return Error{kNoVideoFrames};
    }
    // A damaged description would otherwise surface as a missing decoder.
    if (track->width == 0 || track->height == 0 || track->width > kLargestExportSide ||
        track->height > kLargestExportSide) {
        return Error{damaged_video_size(track->width, track->height)};
    }

    // 3-6. The numbers.
    const std::int64_t duration = clip_duration_hns(*track);
    const Selection selection = select_range(job.start, job.end, duration);
    if (selection.length() < kShortestSelectionHns) {
        // Asked for long enough, and cut by the clip's end: say how long it is.
        const std::int64_t asked_start = hns_from_seconds(job.start);
        const std::int64_t asked_end = hns_from_seconds(job.end);
        if (asked_end > asked_start && asked_end - asked_start >= kShortestSelectionHns) {
            return Error{clip_too_short_for(duration, asked_start)};
        }
        return Error{kSelectionTooShort};
    }
    const std::uint32_t fps = export_frame_rate(track->samples.size(), duration);
    // The editor crops the picture as players show it: a turned clip's
    // rectangle is turned back onto the stored picture, and the kept pixels
    // are turned upright (the output carries no turn of its own).
    const ShownSize shown = shown_size(track->width, track->height, track->rotation);
    auto frame = plan_output_frame(job.crop, shown.width, shown.height);
    if (!frame) {
        return frame.error();
    }
    const CropRect kept = stored_rect(frame->rect, track->rotation, track->width, track->height);
    std::uint64_t video_bytes = 0;
    for (const Mp4Sample& sample : track->samples) {
        video_bytes += sample.size;
    }
    std::uint32_t kbps =
        export_bitrate_kbps(video_bytes, duration, track->width, track->height, kept.w, kept.h);
    std::optional<SizeTargetPlan> fit;
    if (job.max_bytes != 0) {
        auto planned = plan_size_target(
            size_target_input(job.max_bytes, selection, *frame, fps, source.tracks()));
        if (!planned) {
            return planned.error();
        }
        fit = *planned;
        kbps = fit->video_kbps;
    }

    VideoPassSettings settings;
    settings.track = track;
    settings.blob = std::move(*blob);
    settings.selection = selection;
    settings.range = decode_range(*track, selection);
    settings.selected = selected_frames(*track, selection, settings.range, kHnsPerSecond / fps);
    settings.fps = fps;
    settings.frame_duration = kHnsPerSecond / fps;
    settings.plan.source_width = track->width;
    settings.plan.source_height = track->height;
    settings.plan.rect = kept;
    settings.plan.cropped = frame->cropped;
    settings.plan.rotation = track->rotation;
    settings.plan.fps = fps;
    settings.kbps = kbps;
    if (fit) {
        settings.plan.scaled_width = fit->width;
        settings.plan.scaled_height = fit->height;
        settings.max_kbps = fit->video_kbps;
        settings.buffer_kbits = fit->buffer_kbits;
    }
    const std::uint32_t out_width = settings.plan.output_width();
    const std::uint32_t out_height = settings.plan.output_height();
    const std::size_t expected_frames = settings.selected.count;

    // The temporary file comes before any media work, so a folder that
    // takes no files fails at once rather than after the whole encode.
    auto pending = PendingExportFile::create(job.source.parent_path());
    if (!pending) {
        const std::optional<std::string_view> name =
            job.output_name ? std::optional<std::string_view>(*job.output_name) : std::nullopt;
        return Error{"Couldn't create " + path_to_utf8(export_path(job.source, name)) + ": " +
                     pending.message()};
    }

    // 7-10. Device, decoder, encoder, conversion chain.
    if (auto device = media->open_device(); !device) {
        return Error{"Graphics setup failed: " + device.message()};
    }
    // The video pass writes each packet into the temporary file as it
    // comes, the sound interleaved, so memory does not grow with the length.
    std::size_t frames_written = 0;
    std::vector<std::string> audio_notes;
    {
        VideoPass pass(*media, source, std::move(settings), controls);
        if (auto opened_transforms = pass.open_transforms(); !opened_transforms) {
            return opened_transforms.error();
        }
        const VideoCodec codec = pass.output_codec();
        log_line("export: " + path_to_utf8(job.source) + " " + seconds_text(selection.start) + "-" +
                 seconds_text(selection.end) + "s crop " + crop_text(*frame) + " -> " +
                 std::to_string(out_width) + "x" + std::to_string(out_height) + " " +
                 std::string(codec_display_name(codec)) + " " + std::to_string(kbps) +
                 "kbps via '" + pass.decoder_name() + "' / '" + pass.encoder_name() + "'");
        if (auto chain = pass.open_chain(); !chain) {
            return chain.error();
        }

        // 14. Audio, before the video so that it can be interleaved.
        auto audio = build_export_audio(job.source, source, selection, job.volumes, job.in_mix,
                                        environment.audio, fit ? fit->audio_kbps : 0);
        if (!audio) {
            return audio.error();
        }
        if (fit && !audio->empty()) {
            log_line("export: sound re-encoded as one track at " + std::to_string(fit->audio_kbps) +
                     "kbps for the size target");
        }
        for (const ExportAudioTrack& sound : *audio) {
            if (!sound.note.empty()) {
                audio_notes.push_back(sound.note);
            }
        }
        const VideoFormat format{out_width, out_height, fps, codec};
        auto writer = Mp4StreamWriter::start(
            pending->sink(), format, mp4_audio_tracks(std::move(audio).value()), expected_frames);
        if (!writer) {
            return write_failure(writer.error());
        }

        // 11-13. The video pass and its packets.
        const VideoPacketSink packets = [&writer](const Packet& packet) -> Status {
            if (Status added = writer->add_video(packet); !added) {
                return write_failure(added.error());
            }
            return {};
        };
        if (auto ran = pass.run(packets); !ran) {
            return ran.error();
        }
        frames_written = pass.packets_written();

        // 15-17. The file.
        report(controls, 0.99f);
        // The picture lasts the whole selection, as the sound does, even
        // where the source has none at its end.
        if (auto finished = writer->finish(selection.length()); !finished) {
            return write_failure(finished.error());
        }
    }
    if (auto finished = pending->finish(); !finished) {
        return finished.error();
    }
    const std::optional<std::string_view> name =
        job.output_name ? std::optional<std::string_view>(*job.output_name) : std::nullopt;
    auto written = pending->publish(job.source, name);
    if (!written) {
        return written.error();
    }
    report(controls, 1.0f);
    log_line("export: wrote " + path_to_utf8(*written) + " (" + std::to_string(frames_written) +
             " frames)");
    ExportedClip exported{path_to_utf8(written->filename()), {}};
    // The reader kept what a file cut short still holds; asked beyond that,
    // the user hears where the export had to stop.
    if (!cut_short_warning(source.tracks()).empty() && hns_from_seconds(job.end) > selection.end) {
        audio_notes.insert(audio_notes.begin(), clip_ends_early(selection.end));
    }
    for (const std::string& note : audio_notes) {
        exported.note += (exported.note.empty() ? "" : " ") + note;
        log_line("export: " + note);
    }
    return exported;
}

}  // namespace glintora
