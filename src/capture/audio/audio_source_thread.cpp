#include "capture/audio/audio_source_thread.h"

#include <map>

#include "base/log.h"
#include "capture/audio/audio_app_source.h"
#include "capture/audio/audio_default_follow.h"
#include "capture/audio/audio_source.h"
#include "capture/capture_rules.h"

namespace glintora {
namespace {

enum class CaptureEnd { Stopped, Moved, MovedWhileWaiting };

constexpr std::int64_t kMemberIdleHns = 10'000'000;  // 1 s

// One of the streams a joined source records.
struct MemberState {
    AudioStreamFormat format;
    SourceConverter converter;
    PlacementState placement;
    std::optional<std::int64_t> end;  // on the timeline
    std::int64_t last_packet = 0;
};

MemberState& member_state(std::map<std::uint32_t, MemberState>& members, std::uint32_t number,
                          const AudioStreamFormat& format) {
    auto [at, added] = members.try_emplace(number);
    MemberState& member = at->second;
    if (added || member.format.format != format.format ||
        member.format.channels != format.channels || member.format.rate != format.rate) {
        member = MemberState{format, converter_open(format.format, format.channels, format.rate),
                             PlacementState{}, std::nullopt, 0};
        // Each is one application's stream as the sound system passes it
        // on, whose timestamps may wander (see kJitterySnapFrames).
        member.placement.jittery = true;
    }
    return member;
}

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
    std::map<std::uint32_t, MemberState> members;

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
            // A joined stream is converted and placed on its own, then
            // summed with the others where they overlap.
            MemberState* member = nullptr;
            if (packet.member != 0) {
                member = &member_state(members, packet.member, packet.member_format);
                member->last_packet = clock.now();
            }
            SourceConverter& conversion = member != nullptr ? member->converter : converter;
            if (packet.data != nullptr) {
                convert_packet(conversion, std::span<const std::uint8_t>(packet.data, packet.bytes),
                               packet.frames);
            } else {
                convert_packet(conversion, std::nullopt, packet.frames);
            }
            if (auto status = stream.release_packet(); !status) {
                return status.error();
            }
            PacketTiming timing;
            timing.now = clock.now();
            timing.queued = packet.queued;
            timing.frames = packet.frames;
            timing.rate = member != nullptr ? member->format.rate : format.rate;
            timing.device_time = packet.device_time;
            timing.discontinuity = packet.discontinuity;
            timing.out_frames = output_frames(conversion);
            const std::int64_t position =
                place_packet(member != nullptr ? member->placement : placement, stats, inputs.name,
                             timing, origin);
            measure(conversion.output, stats, *inputs.level);
            if (member != nullptr) {
                inputs.timeline->mix_in(member->end, position, conversion.output);
            } else {
                inputs.timeline->push(position, conversion.output);
            }
            ++stats.packets;
        }
        // A stream silent this long is gone or paused; one that comes back is
        // placed afresh by its timestamps either way.
        std::erase_if(members, [&](const auto& entry) {
            return clock.now() - entry.second.last_packet > kMemberIdleHns;
        });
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
