// Packed 32-bit RGB desktop pixels (BGRX unless told otherwise) to NV12 frames for the encoder:
// scaled to the output size and converted with the BT.709 matrix to limited range, the colour
// description the encoders are configured with.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace glintora::x11 {

struct AvFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;

class FrameConverter {
  public:
    static Result<FrameConverter> create(std::uint32_t source_width, std::uint32_t source_height,
                                         std::uint32_t width, std::uint32_t height,
                                         AVPixelFormat source_format = AV_PIX_FMT_BGR0);
    FrameConverter(FrameConverter&&) noexcept = default;
    FrameConverter& operator=(FrameConverter&&) noexcept = default;

    // A new reference to an NV12 frame holding the converted image. Two
    // frames take turns; a new one is made only while both are still held.
    Result<AvFramePtr> convert(const std::uint8_t* pixels, std::size_t stride);

    // A new reference to the image the last convert() made, for a frame due
    // while the desktop has not changed; an error before the first one.
    Result<AvFramePtr> latest() const;

  private:
    struct SwsDeleter {
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };
    FrameConverter() = default;

    std::unique_ptr<SwsContext, SwsDeleter> scaler_;
    AvFramePtr frame_;  // written next
    AvFramePtr spare_;  // the other one, possibly still held by the encoder
    std::uint32_t source_height_ = 0;
    bool converted_ = false;
};

}  // namespace glintora::x11
