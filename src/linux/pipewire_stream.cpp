/*
 * Receives screen-cast pictures from a PipeWire node on PipeWire's own thread and hands the newest
 * one to a video thread. connect() builds the loop, context, core and stream, whose callbacks in
 * State agree one format and copy each picture into `incoming`. The consumer calls wait_format()
 * first, then acquire() to learn whether something arrived and newest() to get it. Both threads
 * meet under one mutex and condition variable. A failure or a later format change is never
 * cleared, so a new Stream is needed after either.
 */
#include "linux/pipewire_stream.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log.h"

// PipeWire's SPA macros (spa_strerror, the pod builders) expand to GNU
// statement expressions and C compound literals, which clang's -Wpedantic
// reports in our code; GCC accepts them as extensions of its own.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif

namespace glintora::pipewire {
namespace {

// Every entry takes four bytes per pixel, which take() relies on for its row size, and each needs
// a case in pixel_format_of. The first entry is also the default that connect() offers.
constexpr std::uint32_t kFormats[] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR,
};

void init_library() {
    // A static local is initialised once even when several threads arrive together, so pw_init
    // runs a single time.
    static const bool done = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace

// Both naming schemes give the bytes in memory order, so BGRx maps to BGR0 and xRGB to 0RGB.
// AV_PIX_FMT_NONE makes on_param_changed fail the stream.
AVPixelFormat pixel_format_of(std::uint32_t spa_format) {
    switch (spa_format) {
        case SPA_VIDEO_FORMAT_BGRx:
            return AV_PIX_FMT_BGR0;
        case SPA_VIDEO_FORMAT_RGBx:
            return AV_PIX_FMT_RGB0;
        case SPA_VIDEO_FORMAT_BGRA:
            return AV_PIX_FMT_BGRA;
        case SPA_VIDEO_FORMAT_RGBA:
            return AV_PIX_FMT_RGBA;
        case SPA_VIDEO_FORMAT_xRGB:
            return AV_PIX_FMT_0RGB;
        case SPA_VIDEO_FORMAT_xBGR:
            return AV_PIX_FMT_0BGR;
        case SPA_VIDEO_FORMAT_ARGB:
            return AV_PIX_FMT_ARGB;
        case SPA_VIDEO_FORMAT_ABGR:
            return AV_PIX_FMT_ABGR;
        default:
            return AV_PIX_FMT_NONE;
    }
}

// Lives on the heap behind Stream because PipeWire keeps raw pointers to it and to its listener
// hooks; its address must not change while they are registered.
struct Stream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener{};
    spa_hook stream_listener{};

    // Shared with PipeWire's thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::string failure;
    VideoFormat format;
    bool format_changed = false;  // after the first format
    bool fresh = false;           // a frame the video thread has not taken
    std::uint64_t received = 0;   // frames that arrived
    std::uint64_t announced = 0;  // frames acquire() has reported
    // Written by PipeWire's thread and swapped out by newest(), both under the mutex.
    std::vector<std::uint8_t> incoming;
    std::size_t incoming_stride = 0;
    bool told_dmabuf = false;

    // The video thread's copy.
    std::vector<std::uint8_t> reading;
    // Like `reading`, used only by newest(), which reads both outside the lock; newest() must
    // therefore stay on one thread.
    std::size_t reading_stride = 0;

    // Keeps the first message, so that a follow-up such as the disconnect after an error does not
    // hide the cause. Everyone waiting is woken, as both waits end on a failure.
    void fail(std::string message) {
        std::lock_guard lock(mutex);
        if (failure.empty()) {
            failure = std::move(message);
        }
        changed.notify_all();
    }

    static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
        // Only errors on the core itself end the capture here; trouble with the stream arrives
        // through on_state_changed.
        if (id == PW_ID_CORE) {
            static_cast<State*>(data)->fail(std::string("PipeWire: ") +
                                            (message != nullptr ? message : "") + " (" +
                                            spa_strerror(res) + ")");
        }
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state,
                                 const char* error) {
        auto* self = static_cast<State*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            self->fail(std::string("PipeWire stream error: ") + (error != nullptr ? error : ""));
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            self->fail("the PipeWire stream was disconnected");
        }
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        // A null param means the format was cleared, which is not treated as a change.
        if (param == nullptr || id != SPA_PARAM_Format) {
            return;
        }
        std::uint32_t media_type = 0;
        std::uint32_t media_subtype = 0;
        if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
            media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) {
            self->fail("the screen-cast stream sent a format that cannot be read");
            return;
        }
        VideoFormat format{info.size.width, info.size.height, pixel_format_of(info.format)};
        if (format.pixels == AV_PIX_FMT_NONE) {
            self->fail("the screen-cast stream offers no packed RGB format (SPA format " +
                       std::to_string(info.format) + ")");
            return;
        }
        // Memory buffers only: the frames are read by the CPU.
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        // The data types form a bit mask of what is acceptable. The DMA-BUF bit is left out, which
        // asks the producer for memory that can be read directly.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        // Asks for the header metadata in which take() looks for the corrupted flag.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(sizeof(struct spa_meta_header))));
        pw_stream_update_params(self->stream, params, 2);

        std::lock_guard lock(self->mutex);
        // Width 0 stands for "no format yet". If 1920x1080 is followed by 2560x1440, the flag is
        // set and `format` keeps the first size, the one the consumer was given; being told the
        // same format again changes nothing.
        if (self->format.width != 0 &&
            (self->format.width != format.width || self->format.height != format.height ||
             self->format.pixels != format.pixels)) {
            self->format_changed = true;
        }
        if (self->format.width == 0) {
            self->format = format;
        }
        self->changed.notify_all();
    }

    // Drains the queue and keeps only the latest buffer: with A, B and C waiting, A and B go
    // straight back and C is copied. Each buffer taken out has to be queued again, or the producer
    // would run out of them.
    static void on_process(void* data) {
        auto* self = static_cast<State*>(data);
        pw_buffer* newest = nullptr;
        while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(self->stream, newest);
            }
            newest = next;
        }
        if (newest == nullptr) {
            return;
        }
        // The copy must be finished before the buffer is queued again, since the producer may then
        // overwrite it.
        self->take(newest->buffer);
        pw_stream_queue_buffer(self->stream, newest);
    }

    // Copies one picture into `incoming`. Each early return leaves the previous picture and the
    // counters alone, so a bad buffer looks to the consumer as if nothing had arrived.
    void take(spa_buffer* buffer) {
        if (buffer->n_datas < 1) {
            return;
        }
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) {
            return;
        }
        const spa_data& plane = buffer->datas[0];
        // A DMA-BUF that has been mapped has a data pointer and goes on to the normal path. The
        // message is logged once per stream, not once per frame.
        if (plane.type == SPA_DATA_DmaBuf && plane.data == nullptr) {
            std::lock_guard lock(mutex);
            if (!told_dmabuf) {
                told_dmabuf = true;
                log_line(
                    "video: the compositor sends only DMA-BUF frames, which Glintora cannot read "
                    "yet; no frames are captured");
            }
            return;
        }
        if (plane.data == nullptr || plane.chunk == nullptr || plane.chunk->size == 0) {
            return;  // no new picture in this buffer
        }
        std::lock_guard lock(mutex);
        // Before the first format the row size is unknown, and after a change the buffers may no
        // longer match `format`.
        if (format.width == 0 || format_changed) {
            return;
        }
        const std::size_t row = std::size_t{format.width} * 4;
        // A stride of zero or less is taken as tightly packed rows.
        const std::size_t stride =
            plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride) : row;
        // The offset is wrapped into the buffer, and the lower bound of 1 avoids a division by
        // zero when maxsize is 0.
        const std::size_t offset = plane.chunk->offset % std::max<std::uint32_t>(plane.maxsize, 1);
        // The last row needs no padding after it. For 1366x768 with a stride of 5504, a row is
        // 5464 bytes and the total is 5504 * 767 + 5464 = 4227032, so a buffer that ends right
        // after the last pixel is still accepted.
        const std::size_t needed = stride * (format.height - 1) + row;
        if (stride < row || offset + needed > plane.maxsize) {
            return;  // a buffer too small for the agreed size: skip it
        }
        // Sized for full rows, although the last row's padding is not copied, so that a reader may
        // step by whole strides.
        incoming.resize(stride * format.height);
        std::memcpy(incoming.data(), static_cast<const std::uint8_t*>(plane.data) + offset, needed);
        incoming_stride = stride;
        // `fresh` is for newest() and `received` for acquire(), so either can be called without
        // upsetting the other. A picture nobody took in time is simply overwritten.
        fresh = true;
        ++received;
        changed.notify_all();
    }
};

namespace {

// Callbacks not set here stay null. The table has static lifetime because PipeWire keeps a pointer
// to it for as long as the listener is attached.
const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &Stream::State::on_core_error;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &Stream::State::on_state_changed;
    events.param_changed = &Stream::State::on_param_changed;
    events.process = &Stream::State::on_process;
    return events;
}();

}  // namespace

Stream::Stream() : state_(std::make_unique<State>()) {}

// The loop is stopped first, so that no callback runs on its thread while things are taken apart,
// and is destroyed last because the other objects use it. The null checks matter when connect()
// gave up halfway. state_ is still alive here for any callback fired during teardown.
Stream::~Stream() {
    if (state_->loop != nullptr) {
        pw_thread_loop_stop(state_->loop);
    }
    if (state_->stream != nullptr) {
        pw_stream_destroy(state_->stream);
    }
    if (state_->core != nullptr) {
        pw_core_disconnect(state_->core);
    }
    if (state_->context != nullptr) {
        pw_context_destroy(state_->context);
    }
    if (state_->loop != nullptr) {
        pw_thread_loop_destroy(state_->loop);
    }
}

// Takes over `fd` in every case. The failures before pw_context_connect_fd close it here; from
// that call on PipeWire owns it, even when the call fails, so closing it again could hit an
// unrelated descriptor.
Result<std::unique_ptr<Stream>> Stream::connect(int fd, std::uint32_t node_id) {
    init_library();
    // From here on, an early return lets the destructor clean up whatever has been created.
    std::unique_ptr<Stream> stream(new Stream());
    State& state = *stream->state_;
    state.loop = pw_thread_loop_new("pipewire", nullptr);
    if (state.loop == nullptr) {
        close(fd);
        return Error{"cannot create a PipeWire thread loop"};
    }
    state.context = pw_context_new(pw_thread_loop_get_loop(state.loop), nullptr, 0);
    if (state.context == nullptr) {
        close(fd);
        return Error{"cannot create a PipeWire context"};
    }
    if (pw_thread_loop_start(state.loop) < 0) {
        close(fd);
        return Error{"cannot start the PipeWire thread loop"};
    }
    // The loop's thread is already running, so the calls on the core and stream need its lock.
    // Every return below unlocks first: the destructor waits for that thread to stop, and it could
    // not while the lock was held here.
    pw_thread_loop_lock(state.loop);
    state.core = pw_context_connect_fd(state.context, fd, nullptr, 0);
    if (state.core == nullptr) {
        // Saved at once, because the unlock may change errno.
        const int code = errno;
        pw_thread_loop_unlock(state.loop);
        return Error{std::string("cannot connect to PipeWire: ") + std::strerror(code)};
    }
    pw_core_add_listener(state.core, &state.core_listener, &kCoreEvents, &state);
    state.stream =
        pw_stream_new(state.core, "Glintora",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (state.stream == nullptr) {
        pw_thread_loop_unlock(state.loop);
        return Error{"cannot create a PipeWire stream"};
    }
    pw_stream_add_listener(state.stream, &state.stream_listener, &kStreamEvents, &state);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size_default{1920, 1080};
    spa_rectangle size_min{1, 1};
    spa_rectangle size_max{16384, 16384};
    spa_fraction rate_default{60, 1};
    // A lower bound of 0/1 admits producers that announce a variable frame rate.
    spa_fraction rate_min{0, 1};
    spa_fraction rate_max{1000, 1};
    spa_pod_frame frame{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    // In an enum choice the first value is the default and the alternatives follow, so kFormats[0]
    // is written twice on purpose.
    spa_pod_builder_id(&builder, kFormats[0]);
    for (const std::uint32_t format : kFormats) {
        spa_pod_builder_id(&builder, format);
    }
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
    // MAP_BUFFERS makes PipeWire map file-descriptor memory, without which take() would find null
    // data pointers. The result only says that the request was sent; the format arrives later
    // through on_param_changed, which is what wait_format() waits for.
    const int connected = pw_stream_connect(
        state.stream, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(state.loop);
    if (connected < 0) {
        return Error{std::string("cannot connect the PipeWire stream: ") + spa_strerror(connected)};
    }
    return stream;
}

// Returns at once if a format is already known. A failure takes precedence over a format, so a
// stream that broke after agreeing one still gives an error.
Result<VideoFormat> Stream::wait_format(int timeout_ms) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return !state.failure.empty() || state.format.width != 0; });
    if (!state.failure.empty()) {
        return Error{state.failure};
    }
    if (state.format.width == 0) {
        return Error{"the screen-cast stream agreed no format within " +
                     std::to_string(timeout_ms) + " ms"};
    }
    return state.format;
}

// A failure is reported first, then a format change, then a new picture. After a change every
// further call returns AccessLost at once, even if a picture was still waiting.
Result<AcquireOutcome> Stream::acquire(int timeout_ms) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return !state.failure.empty() || state.format_changed || state.received != state.announced;
    });
    if (!state.failure.empty()) {
        return Error{state.failure};
    }
    if (state.format_changed) {
        return AcquireOutcome::AccessLost;
    }
    if (state.received == state.announced) {
        return AcquireOutcome::NoChange;
    }
    // Catches up with all arrivals together: if three frames came since the last call, there is
    // one NewImage and the next call waits again.
    state.announced = state.received;
    return AcquireOutcome::NewImage;
}

// The view points into `reading` and stays valid until a later call swaps in a newer picture, or
// the Stream is destroyed. Without a new arrival the same picture is returned again.
FrameView Stream::newest() {
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        if (state.fresh) {
            // The arrival buffer and ours trade places: no copy here.
            std::swap(state.incoming, state.reading);
            state.reading_stride = state.incoming_stride;
            state.fresh = false;
        }
    }
    // Nothing has arrived yet, so the view is empty.
    if (state.reading.empty()) {
        return {};
    }
    return {state.reading.data(), state.reading_stride};
}

}  // namespace glintora::pipewire
