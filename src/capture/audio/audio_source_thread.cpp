#include "capture/audio/audio_source_thread.h"

#include "base/log.h"
#include "capture/audio/audio_app_source.h"
#include "capture/audio/audio_default_follow.h"
#include "capture/audio/audio_source.h"
#include "capture/capture_rules.h"

namespace glintora {
namespace {

enum class CaptureEnd { Stopped, Moved, MovedWhileWaiting };

// What one run of the loop logs when its source opens.
struct OpenNotes {
    bool following = false;    // reopened because what it follows moved
    bool was_missing = false;  // the source had been unavailable
    bool was_waiting = false;  // the application had played nothing
};

// Opens the source and polls it until the stop flag, a move or an error.
Result<CaptureEnd> capture_once(const AudioCaptureInputs& inputs, AudioCapture& capture,
                                Clock& clock, std::int64_t origin, const OpenNotes& notes,
                                const std::atomic<bool>& stop) {
    auto opened = capture.open(inputs.id, stop);
    if (!opened) {
        return opened.error();
    }
    AudioCaptureStream& stream = **opened;
    const AudioStreamFormat format = stream.format();
    const SourceKind kind = classify_source_id(inputs.id);
    const bool waiting = stream.waiting();
    if (notes.following &&
        (kind == SourceKind::DefaultOutput || kind == SourceKind::DefaultInput)) {
        log_line(default_changed_log_line(kind, stream.friendly_name()));
    }
    if (waiting) {
        if (!notes.was_waiting) {
            log_line(waiting_log_line(inputs.name, app_identity(inputs.id)));
        }
    } else {
        log_line(capturing_log_line(inputs.name, stream.friendly_name(), stream.loopback(),
                                    format.channels, format.rate, format.format));
    }
    if (auto status = stream.start(); !status) {
        return status.error();
    }
    if (notes.was_missing) {
        log_line(source_back_log_line(inputs.name));
    }
    inputs.status->set(
        waiting ? SourceCondition{SourceState::Waiting, std::string(app_identity(inputs.id))}
                : SourceCondition{});
    SourceConverter converter = converter_open(format.format, format.channels, format.rate);
    PlacementState placement;
    SourceStats stats = open_source_stats(clock.now());

    while (!stop.load()) {
        clock.sleep(kAudioPollHns);
        for (;;) {
            auto next = stream.next_packet();
            if (!next) {
                return next.error();
            }
            if (!next->has_value()) {
                break;
            }
            const AudioPacket packet = **next;
            if (packet.data != nullptr) {
                convert_packet(converter, std::span<const std::uint8_t>(packet.data, packet.bytes),
                               packet.frames);
            } else {
                convert_packet(converter, std::nullopt, packet.frames);
            }
            if (auto status = stream.release_packet(); !status) {
                return status.error();
            }
            PacketTiming timing;
            timing.now = clock.now();
            timing.queued = packet.queued;
            timing.frames = packet.frames;
            timing.rate = format.rate;
            timing.device_time = packet.device_time;
            timing.discontinuity = packet.discontinuity;
            timing.out_frames = output_frames(converter);
            const std::int64_t position =
                place_packet(placement, stats, inputs.name, timing, origin);
            measure(converter.output, stats, *inputs.level);
            inputs.timeline->push(position, converter.output);
            ++stats.packets;
        }
        report(*inputs.timeline, stats, inputs.name, clock.now());
        if (stream.moved()) {
            return waiting ? CaptureEnd::MovedWhileWaiting : CaptureEnd::Moved;
        }
    }
    return CaptureEnd::Stopped;
}

}  // namespace

void run_audio_capture(const AudioCaptureInputs& inputs, const AudioCaptureServices& services,
                       const std::atomic<bool>& stop) {
    Clock& clock = services.clock != nullptr ? *services.clock : process_clock();
    if (stop.load()) {
        return;
    }
    // Created on this thread: on Windows it holds the thread's COM apartment.
    std::unique_ptr<AudioCapture> capture = services.capture();
    const std::int64_t origin = services.clock_origin();
    OpenNotes notes;
    for (;;) {
        auto end = capture_once(inputs, *capture, clock, origin, notes, stop);
        if (end && *end == CaptureEnd::Stopped) {
            return;
        }
        if (end) {
            // What the source follows is opened at once; the samples the
            // switch costs are silence on the timeline.
            notes = OpenNotes{true, false, *end == CaptureEnd::MovedWhileWaiting};
            continue;
        }
        if (!notes.was_missing) {
            log_line(audio_error_log_line(inputs.name, end.message()));
        }
        notes = OpenNotes{notes.following, true, false};
        inputs.status->set(
            SourceCondition{SourceState::Unavailable, error_without_code(end.message())});
        if (!wait_slices(kAudioRetrySlices, stop, [&](std::int64_t hns) { clock.sleep(hns); })) {
            return;
        }
    }
}

}  // namespace glintora
