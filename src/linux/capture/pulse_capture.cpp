// Audio capture through PulseAudio (also served by PipeWire's pulse server).
// Each source runs its own non-threaded main loop on its capture thread:
// the thread iterates it without blocking whenever it polls for packets, so
// no second thread is involved. Opening holds the process-wide umask lock
// (linux/base/umask_lock.h) around every library call that may change the umask.
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>

#include "capture/audio_source.h"
#include "capture/audio_source_device.h"
#include "capture/capture_rules.h"
#include "linux/base/umask_lock.h"

namespace glintora {
namespace {

constexpr std::int64_t kOpenTimeoutMs = 5'000;
constexpr int kWaitSliceUs = 50'000;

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
    bool overflowed = false;

    const std::string& friendly_name() const override { return name; }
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
        if (pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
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
        const std::size_t readable = pa_stream_readable_size(stream.get());
        packet.queued = static_cast<std::uint32_t>(
            std::max(readable == static_cast<std::size_t>(-1) ? 0 : readable, bytes) / frame_bytes);
        // The stream's latency is the age of its oldest unread frame, which is
        // this packet's first; negative for a monitor whose audio is still
        // to be played.
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream.get(), &latency, &negative) == 0) {
            const auto hns = static_cast<std::int64_t>(latency) * 10;
            packet.device_time = monotonic_hns() + (negative != 0 ? hns : -hns);
        }
        packet.discontinuity = data == nullptr || overflowed;
        overflowed = false;
        return std::optional<AudioPacket>(packet);
    }

    Status release_packet() override {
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

    // The defaults are resolved now: a later change of the system's default
    // device takes effect at the next open.
    struct Defaults {
        std::string sink;
        std::string source;
    } defaults;
    const SourceKind kind = classify_source_id(id);
    if (kind != SourceKind::Endpoint) {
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

    pa_sample_spec sample_spec = device.sample_spec;
    const auto readable = readable_format(sample_spec.format);
    sample_spec.format = readable ? sample_spec.format : PA_SAMPLE_FLOAT32LE;
    if (sample_spec.channels == 0 || sample_spec.rate == 0 || !pa_sample_spec_valid(&sample_spec)) {
        sample_spec.channels = 2;
        sample_spec.rate = 48'000;
    }
    s.stream_format =
        AudioStreamFormat{readable.value_or(SampleFormat::F32),
                          static_cast<std::uint16_t>(sample_spec.channels), sample_spec.rate};
    s.frame_bytes = pa_frame_size(&sample_spec);

    // Channels in the order the downmix expects (front left, front right,
    // centre, low frequency, back left, back right, ...).
    pa_channel_map map;
    if (pa_channel_map_init_auto(&map, sample_spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr) {
        pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    s.stream.reset(pa_stream_new(s.context.get(), "Glintora capture", &sample_spec, &map));
    if (!s.stream) {
        return s.context_error();
    }
    pa_stream_set_overflow_callback(
        s.stream.get(),
        [](pa_stream*, void* user) { static_cast<PulseStream*>(user)->overflowed = true; }, &s);
    // A 200 ms buffer read in 10 ms fragments, like a shared-mode endpoint.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(200'000, &sample_spec));
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &sample_spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s.stream.get(), device.source.c_str(), &attr, flags) < 0) {
        return s.context_error();
    }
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
