// One PipeWire video stream of a screen-cast node: connects on the file
// descriptor the portal opened, negotiates a packed 32-bit RGB format in
// memory buffers, and keeps a copy of the newest frame for the video thread.
// PipeWire's callbacks run on its own thread loop.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <memory>
#include <vector>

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

    // The newest frame in the agreed format; valid until the next call. Empty
    // pixels before the first frame.
    FrameView newest();

    // What PipeWire's thread shares with the caller (defined in the source).
    struct State;

  private:
    Stream();
    std::unique_ptr<State> state_;
};

// Packed 32-bit SPA video formats as FFmpeg names them (byte order in
// memory); AV_PIX_FMT_NONE for any other.
AVPixelFormat pixel_format_of(std::uint32_t spa_format);

}  // namespace glintora::pipewire
