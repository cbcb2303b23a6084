// Audio capture through PulseAudio (also served by PipeWire's pulse server).
// Each source runs its own non-threaded main loop on its capture thread:
// the thread iterates it without blocking whenever it polls for packets, so
// no second thread is involved. A default source subscribes to the server's
// changes and asks for its defaults after each, so a new default sink or
// source is seen at the next poll. An application source records the
// application's newest sink input through its sink's monitor, and follows
// the server's sink inputs: one that appears, goes or replaces the one
// recorded moves the source. "Everything except" an application joins every
// other application's sink input, each through its own sink's monitor, so
// no stream of the user's is moved; it opens and closes them as they come
// and go. Opening holds the process-wide umask lock
// (linux/base/umask_lock.h) around every library call that may change the umask.
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio/audio_app_source.h"
#include "capture/audio/audio_default_follow.h"
#include "capture/audio/audio_source.h"
#include "capture/audio/audio_source_device.h"
#include "capture/audio/mixer.h"
#include "capture/capture_rules.h"
#include "linux/base/umask_lock.h"

namespace glintora {
namespace {

constexpr std::int64_t kOpenTimeoutMs = 5'000;
constexpr int kWaitSliceUs = 50'000;
constexpr pa_usec_t kServerBufferUs = 2'000'000;
// Even half of it is more than the mixer waits.
static_assert(static_cast<std::int64_t>(kServerBufferUs) / 2 >
              kMixerDelayFrames * 1'000'000 / kMixRate);

Error pulse_error(int code) {
    const char* text = pa_strerror(code);
    return Error{
        format_platform_error(text != nullptr ? text : "", static_cast<std::uint32_t>(code))};
}

std::int64_t monotonic_hns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

// The formats read as they are; anything else is converted by the server.
std::optional<SampleFormat> readable_format(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16LE:
            return SampleFormat::I16;
        case PA_SAMPLE_S24LE:
            return SampleFormat::I24;
        case PA_SAMPLE_S32LE:
            return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
            return SampleFormat::F32;
        default:
            return std::nullopt;
    }
}

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamDeleter {
    void operator()(pa_stream* stream) const {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// The parent of process `pid` from /proc; 0 when it cannot be read.
std::uint32_t parent_process(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold anything, ')' included.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    char state = 0;
    unsigned long parent = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %lu", &state, &parent) != 2) {
        return 0;
    }
    return static_cast<std::uint32_t>(parent);
}

// The sample format the capture thread reads: the sink's own when it is one of
// the formats read as they are, else float (the server converts), and
// stereo 48 kHz when the sink gives nothing usable.
pa_sample_spec record_spec(pa_sample_spec sample_spec) {
    sample_spec.format =
        readable_format(sample_spec.format) ? sample_spec.format : PA_SAMPLE_FLOAT32LE;
    if (sample_spec.channels == 0 || sample_spec.rate == 0 || !pa_sample_spec_valid(&sample_spec)) {
        sample_spec.channels = 2;
        sample_spec.rate = 48'000;
    }
    return sample_spec;
}

AudioStreamFormat format_of(const pa_sample_spec& sample_spec) {
    return AudioStreamFormat{readable_format(sample_spec.format).value_or(SampleFormat::F32),
                             static_cast<std::uint16_t>(sample_spec.channels), sample_spec.rate};
}

// A record stream of `source` in `sample_spec` (from record_spec); with
// `monitor_input`, that sink input alone. Connected, not yet ready. A
// record stream is told of no overflow (libpulse signals those to playback
// streams only): frames the server dropped show as a jump in the timestamps
// and the arrival, which the placement follows.
Result<std::unique_ptr<pa_stream, StreamDeleter>> connect_record_stream(
    pa_context* context, const std::string& source, const pa_sample_spec& sample_spec,
    std::optional<std::uint32_t> monitor_input, bool corked) {
    // Channels in the order the downmix expects (front left, front right,
    // centre, low frequency, back left, back right, ...).
    pa_channel_map map;
    if (pa_channel_map_init_auto(&map, sample_spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr) {
        pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    std::unique_ptr<pa_stream, StreamDeleter> stream(
        pa_stream_new(context, "Glintora capture", &sample_spec, &map));
    const auto failed = [&] {
        const int code = pa_context_errno(context);
        return pulse_error(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
    };
    if (!stream) {
        return failed();
    }
    // Read in 10 ms fragments. The buffer holds what a capture thread held
    // up (a busy machine) has not read yet, for well over the time the mixer
    // waits for late packets: what does not fit is lost, and PipeWire's
    // pulse server kept only the newest 100 ms of a 200 ms buffer.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBufferUs, &sample_spec));
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &sample_spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // A sink input's monitor goes with the input (the server ends it when
    // the input moves); a device's stays on its device.
    const auto flags = static_cast<pa_stream_flags_t>(
        (corked ? PA_STREAM_START_CORKED : 0) | PA_STREAM_ADJUST_LATENCY |
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        (monitor_input ? 0 : PA_STREAM_DONT_MOVE));
    if (monitor_input && pa_stream_set_monitor_stream(stream.get(), *monitor_input) < 0) {
        return failed();
    }
    if (pa_stream_connect_record(stream.get(), source.c_str(), &attr, flags) < 0) {
        return failed();
    }
    return stream;
}

// The first frame of the packet `stream` holds now, in hns on the
// monotonic clock: the stream's latency is the age of its oldest unread
// frame, negative for a monitor whose audio is still to be played.
std::optional<std::int64_t> first_frame_time(pa_stream* stream) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0) {
        return std::nullopt;
    }
    const auto hns = static_cast<std::int64_t>(latency) * 10;
    return monotonic_hns() + (negative != 0 ? hns : -hns);
}

// Frames the stream has waiting, `bytes` (the packet just peeked) at least.
std::uint32_t queued_frames(pa_stream* stream, std::size_t bytes, std::size_t frame_bytes) {
    const std::size_t readable = pa_stream_readable_size(stream);
    return static_cast<std::uint32_t>(
        std::max(readable == static_cast<std::size_t>(-1) ? 0 : readable, bytes) / frame_bytes);
}

// A sink as "everything except" records from it.
struct SinkMonitor {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string monitor;
    pa_sample_spec sample_spec{};
};

// One sink input that "everything except" records.
struct Member {
    std::uint32_t number = 0;  // as the capture thread sees it
    std::uint32_t input = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    AudioStreamFormat format;
    std::size_t frame_bytes = 1;
};

// What one round of questions to the server answers: the sinks and the
// sink inputs, with the sink each input plays on.
struct JoinListing {
    int pending = 2;
    std::vector<SinkMonitor> sinks;
    std::vector<AppStream> streams;
    std::vector<std::uint32_t> sink_of;  // per stream
};

struct DeviceInfo {
    bool done = false;
    bool found = false;
    std::string source;  // the source to record from
    std::string description;
    pa_sample_spec sample_spec{};
    bool loopback = false;
};

class PulseStream final : public AudioCaptureStream {
  public:
    // Members are released in reverse order: stream, context, main loop.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop;
    std::unique_ptr<pa_context, ContextDeleter> context;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    std::string name;
    bool is_loopback = false;
    AudioStreamFormat stream_format;
    std::size_t frame_bytes = 1;
    bool peeked = false;
    // Default sources only: the defaults the server last reported, and the
    // watch made once the device is resolved.
    std::optional<std::pair<std::string, std::string>> reported_defaults;  // sink, source
    std::shared_ptr<DefaultDeviceWatch> watch;
    // Application sources only: the identity, the sink input recorded
    // (absent while waiting), and whether the choice changed since.
    std::string app;
    std::optional<std::uint32_t> app_input;
    bool app_moved = false;
    std::vector<AppStream> listing;  // filled by a sink input list in flight
    // "Everything except" sources only (`app` is the one left out; its
    // monitors run from the open on, a few milliseconds before start): the
    // sink inputs recorded, the answers to the questions in flight (none:
    // null), whether to ask again once they are in, and where monitors
    // failed (sink input -> its sink then), not reopened until the input
    // plays on another sink. Released before the context.
    bool joined = false;
    std::vector<std::unique_ptr<Member>> members;
    std::uint32_t last_member = 0;
    Member* peeked_member = nullptr;
    std::unique_ptr<JoinListing> join_listing;
    bool relist_wanted = false;
    std::map<std::uint32_t, std::uint32_t> failed_monitors;

    const std::string& friendly_name() const override { return name; }
    bool moved() override { return app_moved || (watch && watch->moved()); }
    bool waiting() const override { return !joined && !app.empty() && !app_input; }

    // Any sink input that comes, goes or changes (moves to another sink
    // among them) is followed by a fresh look at them all.
    void follow_all_inputs() {
        pa_context_set_subscribe_callback(
            context.get(),
            [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* user) {
                if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) ==
                    PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
                    static_cast<PulseStream*>(user)->relist();
                }
            },
            this);
        OperationPtr(
            pa_context_subscribe(context.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }

    // Asks for the sinks and sink inputs, then records what they call for;
    // asked again once the answers are in when something changed meanwhile.
    void relist() {
        if (join_listing) {
            relist_wanted = true;
            return;
        }
        join_listing = std::make_unique<JoinListing>();
        auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* self = static_cast<PulseStream*>(user);
            if (eol == 0 && info != nullptr) {
                self->join_listing->sinks.push_back(
                    {info->index,
                     info->monitor_source_name != nullptr ? info->monitor_source_name : "",
                     info->sample_spec});
                return;
            }
            self->listing_answered();
        };
        auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            auto* self = static_cast<PulseStream*>(user);
            if (eol == 0 && info != nullptr) {
                self->join_listing->streams.push_back(app_stream_of(*info));
                self->join_listing->sink_of.push_back(info->sink);
                return;
            }
            self->listing_answered();
        };
        OperationPtr sinks(pa_context_get_sink_info_list(context.get(), on_sink, this));
        OperationPtr inputs(pa_context_get_sink_input_info_list(context.get(), on_input, this));
        if (!sinks || !inputs) {
            join_listing.reset();  // the context failed: the next poll says so
        }
    }

    void listing_answered() {
        if (--join_listing->pending > 0) {
            return;
        }
        const auto answered = std::move(join_listing);
        record_listed(*answered);
        if (std::exchange(relist_wanted, false)) {
            relist();
        }
    }

    // Closes the monitors of inputs gone, left out or on another sink now,
    // and opens one for each input to be recorded that has none.
    void record_listed(const JoinListing& listed) {
        const auto wanted =
            everything_except_streams(listed.streams, app, static_cast<std::uint32_t>(getpid()));
        const auto sink_of = [&](std::uint32_t input) {
            const auto at = std::ranges::find(listed.streams, input, &AppStream::index);
            return at == listed.streams.end()
                       ? PA_INVALID_INDEX
                       : listed.sink_of[static_cast<std::size_t>(at - listed.streams.begin())];
        };
        std::erase_if(members, [&](const std::unique_ptr<Member>& m) {
            return std::ranges::find(wanted, m->input) == wanted.end() ||
                   sink_of(m->input) != m->sink;
        });
        std::erase_if(failed_monitors,
                      [&](const auto& failed) { return sink_of(failed.first) != failed.second; });
        for (const std::uint32_t input : wanted) {
            const std::uint32_t sink = sink_of(input);
            if (failed_monitors.contains(input) ||
                std::ranges::any_of(members, [&](const auto& m) { return m->input == input; })) {
                continue;
            }
            const auto monitor = std::ranges::find(listed.sinks, sink, &SinkMonitor::index);
            if (monitor == listed.sinks.end() || monitor->monitor.empty()) {
                continue;  // a sink that came after the list: the next event asks again
            }
            auto member = std::make_unique<Member>();
            member->input = input;
            member->sink = sink;
            const pa_sample_spec sample_spec = record_spec(monitor->sample_spec);
            member->format = format_of(sample_spec);
            member->frame_bytes = pa_frame_size(&sample_spec);
            auto connected =
                connect_record_stream(context.get(), monitor->monitor, sample_spec, input, false);
            if (!connected) {
                failed_monitors.emplace(input, sink);
                continue;
            }
            member->stream = std::move(*connected);
            member->number = ++last_member;
            members.push_back(std::move(member));
        }
    }

    // The next packet of any recorded input. A monitor the server ended
    // (its input went or moved) is closed and the inputs looked at again.
    Result<std::optional<AudioPacket>> next_member_packet() {
        bool ended = false;
        std::erase_if(members, [&](const std::unique_ptr<Member>& m) {
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m->stream.get()))) {
                return false;
            }
            failed_monitors.emplace(m->input, m->sink);
            ended = true;
            return true;
        });
        if (ended) {
            relist();
        }
        for (const auto& m : members) {
            if (pa_stream_get_state(m->stream.get()) != PA_STREAM_READY) {
                continue;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(m->stream.get(), &data, &bytes) < 0) {
                return context_error();
            }
            if (bytes == 0) {
                continue;
            }
            peeked_member = m.get();
            AudioPacket packet;
            packet.data = static_cast<const std::uint8_t*>(data);  // null: a hole, silence
            packet.bytes = data != nullptr ? bytes : 0;
            packet.frames = static_cast<std::uint32_t>(bytes / m->frame_bytes);
            packet.queued = queued_frames(m->stream.get(), bytes, m->frame_bytes);
            packet.device_time = first_frame_time(m->stream.get());
            packet.discontinuity = data == nullptr;
            packet.member = m->number;
            packet.member_format = m->format;
            return std::optional<AudioPacket>(packet);
        }
        return std::optional<AudioPacket>();
    }

    // Every sink input that comes or goes is followed by a fresh list.
    void follow_app() {
        pa_context_set_subscribe_callback(
            context.get(),
            [](pa_context* c, pa_subscription_event_type_t event, std::uint32_t, void* user) {
                const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) !=
                        PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
                    type == PA_SUBSCRIPTION_EVENT_CHANGE) {
                    return;
                }
                auto* self = static_cast<PulseStream*>(user);
                self->listing.clear();
                OperationPtr(pa_context_get_sink_input_info_list(
                    c,
                    [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                        auto* s = static_cast<PulseStream*>(data);
                        if (eol == 0 && info != nullptr) {
                            s->listing.push_back(app_stream_of(*info));
                            return;
                        }
                        if (eol != 0 && chosen_app_stream(s->listing, s->app) != s->app_input) {
                            s->app_moved = true;
                        }
                    },
                    self));
            },
            this);
        OperationPtr(
            pa_context_subscribe(context.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }

    static AppStream app_stream_of(const pa_sink_input_info& info) {
        const auto property = [&](const char* key) {
            const char* value = pa_proplist_gets(info.proplist, key);
            return std::string_view(value != nullptr ? value : "");
        };
        AppStream listed;
        listed.index = info.index;
        listed.identity = stream_identity(property(PA_PROP_APPLICATION_PROCESS_BINARY),
                                          property(PA_PROP_APPLICATION_NAME));
        const std::string process(property(PA_PROP_APPLICATION_PROCESS_ID));
        char* end = nullptr;
        const unsigned long pid = std::strtoul(process.c_str(), &end, 10);
        if (!process.empty() && *end == '\0' && pid > 0 && pid <= UINT32_MAX) {
            listed.process = static_cast<std::uint32_t>(pid);
            listed.parent = parent_process(listed.process);
        }
        // Loopbacks, combined and tunnelled sinks: a module's stream with no
        // client; PipeWire's loopbacks and filters: a node linked to another.
        listed.from_server =
            info.owner_module != PA_INVALID_INDEX && info.client == PA_INVALID_INDEX;
        listed.linked = !property("node.link-group").empty() || property("node.loopback") == "true";
        return listed;
    }

    void on_defaults(std::string sink, std::string source) {
        reported_defaults.emplace(std::move(sink), std::move(source));
        tell_watch();
    }
    void tell_watch() {
        if (watch && reported_defaults) {
            watch->on_default_changed(AudioFlow::Render, AudioRole::Console,
                                      reported_defaults->first);
            watch->on_default_changed(AudioFlow::Capture, AudioRole::Console,
                                      reported_defaults->second);
        }
    }

    // Every server change (the defaults among them) is followed by a
    // question for the server's defaults, answered during a later poll.
    void follow_defaults() {
        pa_context_set_subscribe_callback(
            context.get(),
            [](pa_context* c, pa_subscription_event_type_t event, std::uint32_t, void* user) {
                if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) {
                    return;
                }
                OperationPtr(pa_context_get_server_info(
                    c,
                    [](pa_context*, const pa_server_info* info, void* self) {
                        if (info != nullptr) {
                            static_cast<PulseStream*>(self)->on_defaults(
                                info->default_sink_name != nullptr ? info->default_sink_name : "",
                                info->default_source_name != nullptr ? info->default_source_name
                                                                     : "");
                        }
                    },
                    user));
            },
            this);
        OperationPtr(
            pa_context_subscribe(context.get(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    }
    bool loopback() const override { return is_loopback; }
    AudioStreamFormat format() const override { return stream_format; }

    // Runs the main loop for at most `timeout_us` while opening.
    void iterate(int timeout_us) {
        if (pa_mainloop_prepare(loop.get(), timeout_us) < 0) {
            return;
        }
        if (pa_mainloop_poll(loop.get()) < 0) {
            return;
        }
        // The callbacks that set up the connection load the library's cookie,
        // making its folder with the umask changed.
        const UmaskChangingCall umask_changing;
        pa_mainloop_dispatch(loop.get());
    }

    // Dispatches whatever is ready without waiting.
    void iterate_now() {
        for (int i = 0; i < 16 && pa_mainloop_iterate(loop.get(), 0, nullptr) > 0; ++i) {
        }
    }

    Error context_error() const {
        const int code = pa_context_errno(context.get());
        return pulse_error(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
    }

    // Iterates until `done`, the deadline, a failed context or the stop flag.
    Status wait_for(const std::function<bool()>& done, const std::atomic<bool>& stop) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
        while (!done()) {
            const pa_context_state_t state = pa_context_get_state(context.get());
            if (!PA_CONTEXT_IS_GOOD(state)) {
                return context_error();
            }
            if (stop.load()) {
                return pulse_error(PA_ERR_KILLED);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return pulse_error(PA_ERR_TIMEOUT);
            }
            iterate(kWaitSliceUs);
        }
        return {};
    }

    Status wait_operation(pa_operation* raw, const std::atomic<bool>& stop) {
        if (raw == nullptr) {
            return context_error();
        }
        OperationPtr operation(raw);
        return wait_for(
            [&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; }, stop);
    }

    Status start() override {
        if (!stream) {
            return {};  // waiting for the application
        }
        OperationPtr operation(pa_stream_cork(stream.get(), 0, nullptr, nullptr));
        if (!operation) {
            return context_error();
        }
        iterate_now();
        return {};
    }

    Result<std::optional<AudioPacket>> next_packet() override {
        iterate_now();
        if (pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
            return context_error();
        }
        if (joined) {
            return next_member_packet();
        }
        if (!stream) {
            return std::optional<AudioPacket>();  // waiting: silence until it moves
        }
        if (pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
            // The server ends a sink input's monitor when the input goes or
            // moves to another sink: the source is opened afresh.
            if (app_input) {
                app_moved = true;
                return std::optional<AudioPacket>();
            }
            return context_error();
        }
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream.get(), &data, &bytes) < 0) {
            return context_error();
        }
        if (bytes == 0) {
            return std::optional<AudioPacket>();
        }
        peeked = true;
        AudioPacket packet;
        packet.data = static_cast<const std::uint8_t*>(data);  // null: a hole, silence
        packet.bytes = data != nullptr ? bytes : 0;
        packet.frames = static_cast<std::uint32_t>(bytes / frame_bytes);
        packet.queued = queued_frames(stream.get(), bytes, frame_bytes);
        packet.device_time = first_frame_time(stream.get());
        packet.discontinuity = data == nullptr;
        return std::optional<AudioPacket>(packet);
    }

    Status release_packet() override {
        if (Member* member = std::exchange(peeked_member, nullptr)) {
            if (pa_stream_drop(member->stream.get()) < 0) {
                return context_error();
            }
            return {};
        }
        if (!peeked) {
            return {};
        }
        peeked = false;
        if (pa_stream_drop(stream.get()) < 0) {
            return context_error();
        }
        return {};
    }
};

// Records `source` (a monitor when `monitor_input` names a sink input: that
// input alone) in `sample_spec`, or the nearest format read as it is.
Status connect_record(PulseStream& s, const std::string& source, pa_sample_spec sample_spec,
                      std::optional<std::uint32_t> monitor_input, const std::atomic<bool>& stop) {
    sample_spec = record_spec(sample_spec);
    s.stream_format = format_of(sample_spec);
    s.frame_bytes = pa_frame_size(&sample_spec);
    auto connected =
        connect_record_stream(s.context.get(), source, sample_spec, monitor_input, true);
    if (!connected) {
        return connected.error();
    }
    s.stream = std::move(*connected);
    auto settled = s.wait_for(
        [&] {
            const pa_stream_state_t state = pa_stream_get_state(s.stream.get());
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        stop);
    if (!settled) {
        return settled;
    }
    if (pa_stream_get_state(s.stream.get()) != PA_STREAM_READY) {
        return s.context_error();
    }
    return {};
}

// An application's newest sink input through its sink's monitor; without
// one the stream waits (no packets) until the server lists one.
Status open_app_stream(PulseStream& s, std::string_view identity, const std::atomic<bool>& stop) {
    s.app = std::string(identity);
    s.name = s.app;
    s.is_loopback = true;
    s.follow_app();
    struct Input {
        std::uint32_t sink = PA_INVALID_INDEX;
        std::string name;
    };
    struct Listing {
        std::vector<AppStream> streams;
        std::vector<Input> inputs;
    } listing;
    auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        auto* l = static_cast<Listing*>(user);
        if (eol == 0 && info != nullptr) {
            l->streams.push_back(PulseStream::app_stream_of(*info));
            const char* application = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
            l->inputs.push_back({info->sink, application != nullptr ? application : ""});
        }
    };
    if (auto status = s.wait_operation(
            pa_context_get_sink_input_info_list(s.context.get(), on_input, &listing), stop);
        !status) {
        return status;
    }
    const auto chosen = chosen_app_stream(listing.streams, identity);
    if (!chosen) {
        return {};
    }
    const auto at = static_cast<std::size_t>(
        std::ranges::find(listing.streams, *chosen, &AppStream::index) - listing.streams.begin());
    if (!listing.inputs[at].name.empty()) {
        s.name = listing.inputs[at].name;
    }
    DeviceInfo sink;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* d = static_cast<DeviceInfo*>(user);
        if (eol == 0 && info != nullptr && !d->found) {
            d->found = true;
            d->source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
            d->sample_spec = info->sample_spec;
        }
    };
    if (auto status =
            s.wait_operation(pa_context_get_sink_info_by_index(
                                 s.context.get(), listing.inputs[at].sink, on_sink, &sink),
                             stop);
        !status) {
        return status;
    }
    if (!sink.found || sink.source.empty()) {
        return pulse_error(PA_ERR_NOENTITY);
    }
    s.app_input = *chosen;
    return connect_record(s, sink.source, sink.sample_spec, *chosen, stop);
}

// Every other application's sink input, each through its sink's monitor;
// ready once the first look at them has been answered (silence while none
// plays).
Status open_joined_stream(PulseStream& s, std::string_view excluded,
                          const std::atomic<bool>& stop) {
    s.app = std::string(excluded);
    s.name = "everything except " + s.app;
    s.is_loopback = true;
    s.joined = true;
    s.stream_format = AudioStreamFormat{SampleFormat::F32, 2, 48'000};
    s.follow_all_inputs();
    s.relist();
    return s.wait_for([&] { return !s.join_listing; }, stop);
}

Status open_stream(PulseStream& s, std::string_view id, const std::atomic<bool>& stop) {
    s.loop.reset(pa_mainloop_new());
    int connected = -1;
    {
        // Connecting makes the library's runtime folder with the umask set
        // to 077 for a moment; creating the context reads its configuration.
        const UmaskChangingCall umask_changing;
        s.context.reset(pa_context_new(pa_mainloop_get_api(s.loop.get()), "Glintora"));
        if (s.context) {
            connected =
                pa_context_connect(s.context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        }
    }
    if (!s.context) {
        return pulse_error(PA_ERR_INTERNAL);
    }
    if (connected < 0) {
        return s.context_error();
    }
    if (auto status = s.wait_for(
            [&] { return pa_context_get_state(s.context.get()) == PA_CONTEXT_READY; }, stop);
        !status) {
        return status;
    }

    const SourceKind kind = classify_source_id(id);
    if (kind == SourceKind::Application) {
        return open_app_stream(s, app_identity(id), stop);
    }
    if (kind == SourceKind::AllExceptApplication) {
        return open_joined_stream(s, app_identity(id), stop);
    }

    // Subscribed before the defaults are asked for, so no change between
    // the answer and the subscription is missed.
    struct Defaults {
        std::string sink;
        std::string source;
    } defaults;
    if (kind != SourceKind::Endpoint) {
        s.follow_defaults();
        auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
            auto* d = static_cast<Defaults*>(user);
            if (info != nullptr) {
                d->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
                d->source = info->default_source_name != nullptr ? info->default_source_name : "";
            }
        };
        if (auto status = s.wait_operation(
                pa_context_get_server_info(s.context.get(), on_server, &defaults), stop);
            !status) {
            return status;
        }
    }

    DeviceInfo device;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* d = static_cast<DeviceInfo*>(user);
        if (eol == 0 && info != nullptr && !d->found) {
            d->found = true;
            d->loopback = true;
            d->source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
            d->description = info->description != nullptr ? info->description : "";
            d->sample_spec = info->sample_spec;
        }
    };
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* d = static_cast<DeviceInfo*>(user);
        if (eol == 0 && info != nullptr && !d->found) {
            d->found = true;
            d->loopback = false;
            d->source = info->name != nullptr ? info->name : "";
            d->description = info->description != nullptr ? info->description : "";
            d->sample_spec = info->sample_spec;
        }
    };
    const std::string wanted(id);
    const std::string sink_name = kind == SourceKind::DefaultOutput ? defaults.sink
                                  : kind == SourceKind::Endpoint    ? wanted
                                                                    : std::string();
    const std::string source_name = kind == SourceKind::DefaultInput ? defaults.source
                                    : kind == SourceKind::Endpoint   ? wanted
                                                                     : std::string();
    if (!sink_name.empty()) {
        if (auto status =
                s.wait_operation(pa_context_get_sink_info_by_name(
                                     s.context.get(), sink_name.c_str(), on_sink, &device),
                                 stop);
            !status) {
            return status;
        }
    }
    if (!device.found && !source_name.empty()) {
        if (auto status =
                s.wait_operation(pa_context_get_source_info_by_name(
                                     s.context.get(), source_name.c_str(), on_source, &device),
                                 stop);
            !status) {
            return status;
        }
    }
    if (!device.found || device.source.empty()) {
        return pulse_error(PA_ERR_NOENTITY);
    }
    s.name = device.description.empty() ? std::string(kUnknownDeviceName) : device.description;
    s.is_loopback = device.loopback;
    if (kind != SourceKind::Endpoint) {
        s.watch = std::make_shared<DefaultDeviceWatch>(
            kind, kind == SourceKind::DefaultOutput ? sink_name : source_name);
        s.tell_watch();
    }

    return connect_record(s, device.source, device.sample_spec, std::nullopt, stop);
}

class PulseCapture final : public AudioCapture {
  public:
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                     const std::atomic<bool>& stop) override {
        auto stream = std::make_unique<PulseStream>();
        if (auto status = open_stream(*stream, id, stop); !status) {
            return status.error();
        }
        return std::unique_ptr<AudioCaptureStream>(std::move(stream));
    }
};

}  // namespace

std::unique_ptr<AudioCapture> create_audio_capture() {
    return std::make_unique<PulseCapture>();
}

}  // namespace glintora
