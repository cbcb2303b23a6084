/*
 * Receives screen-cast frames on PipeWire's loop thread and lets another thread read the newest
 * one in place. Callers go through connect, wait_format, then acquire and read_newest in turn. The
 * callbacks in State record the format, keep one pending buffer and wake waiters through a
 * condition variable. A failure or a change of format is permanent for the stream, so going on
 * takes a new one. Each dequeued buffer is queued back once it is replaced, rejected or read,
 * unless PipeWire has removed it.
 */
#include "linux/capture/pipewire_stream.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.h"
#include "linux/capture/pipewire_params.h"
#include "linux/capture/spa_macros.h"

namespace glintora::pipewire {
namespace {

constexpr const char* kGpuOnly =
    "the compositor offers the screen only as GPU buffers, which this build cannot read";

void init_library() {
    // A function-local static runs its initializer once even when several threads connect at the
    // same time.
    static const bool done = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// A DMA-BUF we mapped for reading (PipeWire maps only memory buffers).
struct DmabufMapping {
    std::uint8_t* address = nullptr;
    // Counted from the start of the DMA-BUF, not from the plane's mapoffset; munmap needs exactly
    // this length.
    std::size_t length = 0;
};

// Brackets CPU reads of a DMA-BUF so the kernel keeps its caches coherent
// with the GPU's writes.
void sync_dmabuf(int fd, std::uint64_t flags) {
    dma_buf_sync sync{};
    sync.flags = flags;
    // The call may be interrupted, so EINTR and EAGAIN are retried. Any other error ends the loop,
    // and the read goes on without a report.
    while (ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync) < 0 && (errno == EINTR || errno == EAGAIN)) {
    }
}

}  // namespace

// State shared by the loop thread's callbacks and the calling thread. Where both mutexes are
// needed, read_mutex is taken before mutex. The loop's lock may be held while taking either, so it
// must not be requested while one of them is held.
struct Stream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener{};
    spa_hook stream_listener{};

    // Held while the video thread reads a buffer; PipeWire's thread takes it
    // only to remove a buffer, so it never waits for a read otherwise.
    std::mutex read_mutex;

    // Shared with PipeWire's thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::string failure;
    bool gpu_only = false;
    // A width of 0 means that no format has been agreed yet.
    VideoFormat format;
    bool dmabuf = false;           // the agreed format is carried in DMA-BUFs
    bool format_changed = false;   // after the first format
    // Differs from announced while there are frames acquire() has not reported. Both only grow, so
    // unequal means new.
    std::uint64_t received = 0;    // frames that arrived
    std::uint64_t announced = 0;   // frames acquire() has reported
    pw_buffer* pending = nullptr;  // the newest frame, not read yet
    // Cleared by on_remove_buffer as well, which is how read_newest learns that the buffer is
    // gone.
    pw_buffer* reading = nullptr;  // the frame the video thread reads

    void fail(std::string message, bool unreadable = false) {
        std::lock_guard lock(mutex);
        // The first failure is kept, since later ones are often its consequences. gpu_only is set
        // together with it and so describes the same failure.
        if (failure.empty()) {
            failure = std::move(message);
            gpu_only = unreadable;
        }
        changed.notify_all();
    }

    static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
        // Errors on other objects are ignored; only one on the core itself ends the stream.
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
        // A null param means the format was cleared. The recorded format stays, and the stream
        // waits for the next one.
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
        const bool dmabuf = format_uses_dmabuf(param);
        // Only the linear layout can be read row by row. Any other modifier is reported with
        // gpu_only set, so the caller can tell this case from other failures.
        if (dmabuf && info.modifier != kLinearModifier) {
            self->fail(kGpuOnly, true);
            return;
        }
        // The pods in `params` point into this stack buffer, so it has to last until
        // pw_stream_update_params returns.
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        std::vector<const spa_pod*> params = buffer_params(builder, dmabuf);
        pw_stream_update_params(self->stream, params.data(),
                                static_cast<std::uint32_t>(params.size()));

        std::lock_guard lock(self->mutex);
        // The first format stays in force. If 1920x1080 is followed by 2560x1440, format still
        // says 1920x1080 and only the flag is set; view_of then rejects each buffer and acquire
        // reports AccessLost. The same format sent again changes nothing.
        if (self->format.width != 0 &&
            (self->format.width != format.width || self->format.height != format.height ||
             self->format.pixels != format.pixels || self->dmabuf != dmabuf)) {
            self->format_changed = true;
        }
        if (self->format.width == 0) {
            self->format = format;
            self->dmabuf = dmabuf;
        }
        self->changed.notify_all();
    }

    static void on_add_buffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<State*>(data);
        spa_buffer* frames = buffer->buffer;
        if (frames->n_datas < 1) {
            return;
        }
        const spa_data& plane = frames->datas[0];
        // Only DMA-BUFs without an address need a mapping of our own; the others already have a
        // data pointer or are not DMA-BUFs.
        if (plane.type != SPA_DATA_DmaBuf || plane.data != nullptr) {
            return;
        }
        // Maps from offset 0 because mmap needs a page-aligned offset and mapoffset need not be
        // one. With mapoffset 4096 and maxsize 8,294,400 the length is 8,298,496. When maxsize is
        // 0, seeking to the end gives the size of the DMA-BUF.
        const off_t end = plane.maxsize > 0 ? static_cast<off_t>(plane.mapoffset + plane.maxsize)
                                            : lseek(static_cast<int>(plane.fd), 0, SEEK_END);
        void* address = end > 0 ? mmap(nullptr, static_cast<std::size_t>(end), PROT_READ,
                                       MAP_SHARED, static_cast<int>(plane.fd), 0)
                                : MAP_FAILED;
        if (address == MAP_FAILED) {
            // errno belongs to mmap only if mmap was called; for an empty buffer EINVAL stands in.
            const int code = end > 0 ? errno : EINVAL;
            self->fail(std::string(kGpuOnly) + " (mapping a DMA-BUF: " + std::strerror(code) + ")",
                       true);
            return;
        }
        // The buffer's user_data owns the mapping until on_remove_buffer unmaps and deletes it.
        buffer->user_data =
            new DmabufMapping{static_cast<std::uint8_t*>(address), static_cast<std::size_t>(end)};
    }

    static void on_remove_buffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<State*>(data);
        {
            // Waits for a read of this buffer to end.
            std::lock_guard read(self->read_mutex);
            std::lock_guard lock(self->mutex);
            if (self->pending == buffer) {
                self->pending = nullptr;
            }
            if (self->reading == buffer) {
                self->reading = nullptr;
            }
        }
        // Runs after the locks are released. By then neither pending nor reading names this
        // buffer, so no later read can reach the mapping.
        if (auto* mapping = static_cast<DmabufMapping*>(buffer->user_data)) {
            munmap(mapping->address, mapping->length);
            delete mapping;
            buffer->user_data = nullptr;
        }
    }

    static void on_process(void* data) {
        auto* self = static_cast<State*>(data);
        pw_buffer* newest = nullptr;
        // Empties the queue and keeps only the last buffer. With A, B and C waiting, A and B go
        // straight back and C is considered.
        while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(self->stream, newest);
            }
            newest = next;
        }
        if (newest == nullptr) {
            return;
        }
        pw_buffer* give_back = newest;
        {
            std::lock_guard lock(self->mutex);
            // Only tests whether the buffer holds a usable picture; read_newest works out the view
            // again. A rejected buffer is returned at once and the older pending frame stays
            // available.
            if (self->view_of(newest)) {
                // Kept until read or replaced by a newer one: no copy.
                give_back = self->pending;
                self->pending = newest;
                ++self->received;
                self->changed.notify_all();
            }
        }
        // Null when the new frame was kept and none was pending before it.
        if (give_back != nullptr) {
            pw_stream_queue_buffer(self->stream, give_back);
        }
    }

    // The picture in `buffer` in the agreed format; absent for a buffer
    // without one (corrupted, empty, or too small). Called with `mutex` held.
    std::optional<FrameView> view_of(pw_buffer* buffer) const {
        const spa_buffer* frames = buffer->buffer;
        if (frames->n_datas < 1 || format.width == 0 || format_changed) {
            return std::nullopt;
        }
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(frames, SPA_META_Header, sizeof(spa_meta_header)));
        // A buffer without header metadata is accepted; only an explicit corrupted flag rejects
        // it.
        if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) {
            return std::nullopt;
        }
        const spa_data& plane = frames->datas[0];
        if (plane.chunk == nullptr || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
            return std::nullopt;
        }
        const std::uint8_t* base = nullptr;
        std::size_t limit = 0;
        if (plane.data != nullptr) {
            base = static_cast<const std::uint8_t*>(plane.data);
            limit = plane.maxsize;
            // The chunk size is tested for directly addressed memory only. For buffers we mapped
            // ourselves it is not consulted.
            if (plane.chunk->size == 0) {
                return std::nullopt;  // no new picture in this buffer
            }
        } else if (const auto* mapping = static_cast<const DmabufMapping*>(buffer->user_data)) {
            // Keeps the subtraction below from wrapping around, as both values are unsigned.
            if (plane.mapoffset >= mapping->length) {
                return std::nullopt;
            }
            base = mapping->address + plane.mapoffset;
            limit = mapping->length - plane.mapoffset;
        } else {
            return std::nullopt;
        }
        // The packed formats all take 4 bytes per pixel, so 1920 pixels make 7680 bytes.
        const std::size_t row = std::size_t{format.width} * 4;
        // A stride of zero or less is read as tightly packed rows.
        const std::size_t stride =
            plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride) : row;
        const std::size_t offset = plane.chunk->offset;
        // The last row needs no padding after it. At 1920x1080 with a stride of 7936 this is 7936
        // * 1079 + 7680 = 8,570,624 bytes, 256 fewer than stride times height.
        const std::size_t needed = stride * (format.height - 1) + row;
        // `offset > limit` has to come before `limit - offset`, which would otherwise wrap to a
        // huge value and let the buffer pass.
        if (stride < row || offset > limit || needed > limit - offset) {
            return std::nullopt;  // a buffer too small for the agreed size: skip it
        }
        return FrameView{base + offset, stride};
    }
};

namespace {

// Listeners keep a pointer to their event table, so both tables live for the whole program.
// Callbacks not set here stay null.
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
    events.add_buffer = &Stream::State::on_add_buffer;
    events.remove_buffer = &Stream::State::on_remove_buffer;
    events.process = &Stream::State::on_process;
    return events;
}();

}  // namespace

Stream::Stream() : state_(std::make_unique<State>()) {}

// Stops the loop thread first, so no callback runs on it during the teardown. After that each
// object goes before the one it was made from: stream, core, context, loop. The null tests let the
// same path clean up a connect that failed halfway.
Stream::~Stream() {
    if (state_->loop != nullptr) {
        pw_thread_loop_stop(state_->loop);
    }
    if (state_->stream != nullptr) {
        // Removes the buffers, and with them our DMA-BUF mappings.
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

// Takes ownership of fd on every path. Error returns destroy the partly built Stream, and each one
// releases the loop's lock first, because stopping the loop's thread with the lock held would
// block.
Result<std::unique_ptr<Stream>> Stream::connect(int fd, std::uint32_t node_id) {
    init_library();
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
    pw_thread_loop_lock(state.loop);
    // From here PipeWire owns fd and closes it even if the connection fails, so the error path
    // below must not close it again.
    state.core = pw_context_connect_fd(state.context, fd, nullptr, 0);
    if (state.core == nullptr) {
        // Saved before the unlock, which could overwrite errno.
        const int code = errno;
        pw_thread_loop_unlock(state.loop);
        return Error{std::string("cannot connect to PipeWire: ") + std::strerror(code)};
    }
    // Added while the loop is locked, so no event can slip by before the listener is in place.
    // `&state` stays valid when the Stream pointer is returned, because State has its own heap
    // allocation.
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

    std::uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    std::vector<const spa_pod*> params = enum_format_params(builder);
    // Success only means the request was made. The format is agreed later on the loop thread, and
    // wait_format waits for it.
    const int connected = pw_stream_connect(
        state.stream, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params.data(), static_cast<std::uint32_t>(params.size()));
    pw_thread_loop_unlock(state.loop);
    if (connected < 0) {
        return Error{std::string("cannot connect the PipeWire stream: ") + spa_strerror(connected)};
    }
    return stream;
}

Result<VideoFormat> Stream::wait_format(int timeout_ms) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return !state.failure.empty() || state.format.width != 0; });
    // Checked before the format, so a failure that follows an agreed format is still reported.
    if (!state.failure.empty()) {
        return Error{state.failure};
    }
    if (state.format.width == 0) {
        return Error{"the screen-cast stream agreed no format within " +
                     std::to_string(timeout_ms) + " ms"};
    }
    return state.format;
}

// Reports what happened without taking the frame, which is left for read_newest. A failure comes
// before a changed format, and both come before new frames; a timeout gives NoChange.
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
    // Several arrivals become one report: with received at 7 and announced at 4, the caller gets a
    // single NewImage and only the newest frame can be read.
    state.announced = state.received;
    return AcquireOutcome::NewImage;
}

bool Stream::gpu_only() const {
    std::lock_guard lock(state_->mutex);
    return state_->gpu_only;
}

// The FrameView is valid only during the call to `reader`. The result is false when no frame was
// pending or the pending one can no longer be read.
Result<bool> Stream::read_newest(const std::function<Status(const FrameView&)>& reader) {
    State& state = *state_;
    pw_buffer* buffer = nullptr;
    Status status;
    bool read_one = false;
    {
        // This scope must end before the loop's lock is taken below. A removal waits for
        // read_mutex while it holds the loop's lock, so holding read_mutex and asking for the loop
        // would deadlock.
        std::lock_guard read(state.read_mutex);
        std::optional<FrameView> view;
        int dmabuf_fd = -1;
        {
            std::lock_guard lock(state.mutex);
            buffer = state.pending;
            // Once it is out of pending, on_process cannot give the buffer back to the producer in
            // the middle of the read.
            state.pending = nullptr;
            if (buffer == nullptr) {
                return false;
            }
            // Worked out again because the format may have changed since the frame arrived. The
            // view is then absent, the reader is skipped, and the buffer still goes back below.
            view = state.view_of(buffer);
            state.reading = buffer;
            if (buffer->buffer->datas[0].type == SPA_DATA_DmaBuf) {
                dmabuf_fd = static_cast<int>(buffer->buffer->datas[0].fd);
            }
        }
        if (view) {
            if (dmabuf_fd >= 0) {
                sync_dmabuf(dmabuf_fd, DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ);
            }
            // Runs with read_mutex held but not mutex, so new frames can still be recorded during
            // a slow read.
            status = reader(*view);
            read_one = true;
            // Done even if the reader failed, so that each start of CPU access has its end; the
            // status is looked at only after the buffer is returned.
            if (dmabuf_fd >= 0) {
                sync_dmabuf(dmabuf_fd, DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ);
            }
        }
    }
    // Back to PipeWire, unless it removed the buffer since (checked under
    // the loop's lock, which removals run under).
    pw_thread_loop_lock(state.loop);
    bool held = false;
    {
        std::lock_guard lock(state.mutex);
        // False when on_remove_buffer cleared `reading` between the end of the read and this lock.
        // The buffer no longer belongs to the stream then and must not be queued.
        held = state.reading == buffer;
        state.reading = nullptr;
    }
    if (held) {
        pw_stream_queue_buffer(state.stream, buffer);
    }
    pw_thread_loop_unlock(state.loop);
    if (!status) {
        return status.error();
    }
    return read_one;
}

}  // namespace glintora::pipewire
