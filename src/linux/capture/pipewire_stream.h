// One PipeWire video stream of a screen-cast node: connects on the file
// descriptor the portal opened, negotiates a packed 32-bit RGB format (in
// memory, or in linear DMA-BUFs it maps), and keeps the newest frame's
// buffer until the video thread has read it. PipeWire's callbacks run on its
// own thread loop, which never waits for the video thread's reading.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "capture/capture.h"

namespace glintora::pipewire {

struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
};

struct FrameView {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
};

class Stream {
  public:
    // Takes ownership of `fd` (closed on failure too).
    static Result<std::unique_ptr<Stream>> connect(int fd, std::uint32_t node_id);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Waits until the format is agreed; an error when the stream fails or the
    // wait ends first.
    Result<VideoFormat> wait_format(int timeout_ms);

    // NewImage once per frame received since the last call, AccessLost when
    // the size or format changed (the pipeline must be rebuilt), NoChange when
    // the wait ended first; an error when the stream or PipeWire failed.
    Result<AcquireOutcome> acquire(int timeout_ms);

    // Hands the newest frame not read yet to `reader` while its buffer is
    // held, then gives the buffer back to PipeWire: the view is valid only
    // during the call. False (and `reader` not called) when no frame came
    // since the last read; otherwise what `reader` returned.
    Result<bool> read_newest(const std::function<Status(const FrameView&)>& reader);

    // True once the stream failed because its frames come only in GPU
    // memory the CPU cannot map (a tiled layout, or a DMA-BUF mmap refused).
    bool gpu_only() const;

    // What PipeWire's thread shares with the caller (defined in the source).
    struct State;

  private:
    Stream();
    std::unique_ptr<State> state_;
};

}  // namespace glintora::pipewire
