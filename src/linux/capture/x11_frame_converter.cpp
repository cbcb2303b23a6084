/*
 * Scales RGB images to the output size and converts them to NV12 with libswscale. create() fixes
 * both sizes, the source format and the colours, and allocates the first frame. convert() writes
 * into a frame nobody else references and returns a new reference to it, and latest() gives out
 * more references without converting again. These references share one buffer, so whether a caller
 * still holds one decides if the frame may be overwritten.
 */
#include "linux/capture/x11_frame_converter.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include "capture/capture_rules.h"

namespace glintora::x11 {
namespace {

Error av_error(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    // FFmpeg codes are negative, so the cast wraps them: -12 is reported as 0xFFFFFFF4.
    return Error{
        format_platform_error(std::string(what) + ": " + text, static_cast<std::uint32_t>(code))};
}

}  // namespace

Result<FrameConverter> FrameConverter::create(std::uint32_t source_width,
                                              std::uint32_t source_height, std::uint32_t width,
                                              std::uint32_t height, AVPixelFormat source_format) {
    FrameConverter converter;
    // With equal sizes there is nothing to interpolate, so the cheaper point filter is enough.
    const bool scaled = source_width != width || source_height != height;
    converter.scaler_.reset(sws_getContext(
        static_cast<int>(source_width), static_cast<int>(source_height), source_format,
        static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_NV12,
        scaled ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr, nullptr));
    if (!converter.scaler_) {
        return Error{format_platform_error("cannot create the NV12 converter", 0x80004005)};
    }
    // Full-range RGB in, BT.709 limited-range YCbCr out.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks the source as full range and the 0 the output as limited. Brightness stays at 0;
    // contrast and saturation are 16.16 fixed point, where 1 << 16 is 1.0.
    sws_setColorspaceDetails(converter.scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    converter.frame_.reset(av_frame_alloc());
    AVFrame* frame = converter.frame_.get();
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. The colour fields only label the data and must agree with the conversion set up above.
    frame->format = AV_PIX_FMT_NV12;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    if (const int error = av_frame_get_buffer(frame, 0); error < 0) {
        return av_error("cannot allocate an NV12 frame", error);
    }
    converter.source_height_ = source_height;
    return converter;
}

Result<AvFramePtr> FrameConverter::convert(const std::uint8_t* pixels, std::size_t stride) {
    AVFrame* frame = frame_.get();
    // Writable means ours is the only reference to the buffer.
    if (av_frame_is_writable(frame) == 0) {
        // The encoder holds the last image until it takes the next one. Two
        // frames take turns, so no buffer is allocated (or copied, as
        // av_frame_make_writable would) per frame: a 3 MB allocation every
        // frame left the heap fragmented between the buffered packets.
        if (spare_ && av_frame_is_writable(spare_.get()) != 0) {
            std::swap(frame_, spare_);
        } else {
            AvFramePtr fresh(av_frame_alloc());
            if (!fresh) {
                return av_error("cannot allocate an NV12 frame", AVERROR(ENOMEM));
            }
            // Copies the colour labels; format and size are not among these properties and are set
            // by hand.
            if (const int error = av_frame_copy_props(fresh.get(), frame); error < 0) {
                return av_error("cannot allocate an NV12 frame", error);
            }
            fresh->format = frame->format;
            fresh->width = frame->width;
            fresh->height = frame->height;
            if (const int error = av_frame_get_buffer(fresh.get(), 0); error < 0) {
                return av_error("cannot allocate an NV12 frame", error);
            }
            // With A still held, B is allocated and A becomes the spare; once A is released the
            // two swap. If the old spare is held too, only our reference is dropped here and its
            // holder keeps the buffer alive.
            spare_ = std::move(frame_);
            frame_ = std::move(fresh);
        }
        // The swap or move changed frame_, so the local pointer must be read again.
        frame = frame_.get();
    }
    const std::uint8_t* const source[1] = {pixels};
    const int source_stride[1] = {static_cast<int>(stride)};
    sws_scale(scaler_.get(), source, source_stride, 0, static_cast<int>(source_height_),
              frame->data, frame->linesize);
    converted_ = true;
    return latest();
}

Result<AvFramePtr> FrameConverter::latest() const {
    if (!converted_) {
        return Error{"no image has been converted yet"};
    }
    AvFramePtr reference(av_frame_alloc());
    if (!reference) {
        return av_error("cannot reference an NV12 frame", AVERROR(ENOMEM));
    }
    // Shares the buffer instead of copying it, and keeps frame_ unwritable until the caller lets
    // go.
    if (const int error = av_frame_ref(reference.get(), frame_.get()); error < 0) {
        return av_error("cannot reference an NV12 frame", error);
    }
    return reference;
}

}  // namespace glintora::x11
