// The Linux side of an export: libavcodec's decoders handing out their
// pictures as they are, libswscale cropping and converting each into NV12
// (BT.709, limited range) at the output size, the portable turn for a
// turned clip, and the recorder's encoders.
#include <cstring>
#include <mutex>
#include <string>

#include "base/log.h"
#include "export/export_media.h"
#include "linux/capture/encoders.h"
#include "linux/capture/ffmpeg_log.h"
#include "linux/capture/ffmpeg_transform.h"
#include "linux/export/decoders.h"
#include "media/picture_turn.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixdesc.h>
}

namespace glintora {
namespace {

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;

// Pictures leave the decoder untouched; the converter reads any layout.
class PictureDecoderTransform final : public ffmpeg::DecoderTransform {
  public:
    // NV12 is the declared subtype even when the picture has another layout. SwsCropConverter goes
    // by the frame's own format field, so it does not depend on this label.
    PictureDecoderTransform(CodecContextPtr context, std::uint32_t input_subtype)
        : DecoderTransform(std::move(context), input_subtype, subtype::kNv12) {}

  protected:
    Result<SamplePtr> finish_frame(FramePtr frame) override {
        // Read before the frame is moved into the sample, after which `frame` is empty.
        const std::int64_t time = frame->best_effort_timestamp;
        const std::int64_t duration = frame->pkt_duration;
        const bool key = frame->key_frame != 0;
        auto sample = std::make_unique<ffmpeg::FrameSample>(std::move(frame));
        if (time != AV_NOPTS_VALUE) {
            sample->set_time(time);
        }
        if (duration > 0) {
            sample->set_duration(duration);
        }
        sample->set_clean_point(key);
        return SamplePtr(std::move(sample));
    }
};

// Finds, configures and opens one decoder, then starts it streaming. Any step that fails returns
// its error, which create_decoder logs before trying the next name.
Result<TransformRunner> open_picture_decoder(const std::string& name, VideoCodec codec,
                                             std::uint32_t width, std::uint32_t height) {
    const AVCodec* decoder = avcodec_find_decoder_by_name(name.c_str());
    if (decoder == nullptr) {
        return Error{"FFmpeg has no decoder named " + name};
    }
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) {
        return Error{"out of memory for a decoder context"};
    }
    // Must be set before opening, so that the timestamps finish_frame reads are in the same unit
    // as those of the packets.
    context->pkt_timebase = ffmpeg::kHnsTimeBase;
    context->width = static_cast<int>(width);
    context->height = static_cast<int>(height);
    // As many threads as FFmpeg finds useful: an export is a batch job.
    context->thread_count = 0;
    if (int status = avcodec_open2(context.get(), decoder, nullptr); status < 0) {
        return ffmpeg::error("avcodec_open2", status);
    }
    auto runner = TransformRunner::wrap(std::make_unique<PictureDecoderTransform>(
                                            std::move(context), describe(codec).output_subtype),
                                        name);
    if (!runner) {
        return runner.error();
    }
    runner->set_preferred_subtype(subtype::kNv12);
    if (auto status = runner->start_streaming(); !status) {
        return status.error();
    }
    return runner;
}

// NV12 frames from a pool, so every picture does not cost a fresh
// allocation (and its page faults).
class Nv12FramePool {
  public:
    // Rows are padded to a multiple of 64 bytes: a width of 1366 gives (1366 + 63) & ~63 = 1408,
    // while 1920 stays 1920. At 1366x768 the luma plane takes 1408 * 768 = 1081344 bytes and the
    // chroma plane 1408 * 384 = 540672. The pool allocates nothing until the first take().
    Nv12FramePool(std::uint32_t width, std::uint32_t height)
        : width_(static_cast<int>(width)),
          height_(static_cast<int>(height)),
          pitch_((width_ + 63) & ~63),
          luma_bytes_(static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height_)),
          // An odd height's last chroma row covers a single luma row.
          chroma_bytes_(static_cast<std::size_t>(pitch_) *
                        static_cast<std::size_t>((height_ + 1) / 2)),
          pool_(av_buffer_pool_init(luma_bytes_ + chroma_bytes_ + AV_INPUT_BUFFER_PADDING_SIZE,
                                    av_buffer_alloc)) {}
    // Frames may outlive the pool: FFmpeg frees its memory once the last buffer handed out has
    // been released.
    ~Nv12FramePool() { av_buffer_pool_uninit(&pool_); }
    // A copy would share the raw pool pointer and release it a second time.
    Nv12FramePool(const Nv12FramePool&) = delete;
    Nv12FramePool& operator=(const Nv12FramePool&) = delete;

    // Each frame holds one pooled block, which returns to the pool when the last reference to it
    // goes. Blocks are not cleared, so the caller has to write the whole picture.
    Result<FramePtr> take() {
        FramePtr frame(av_frame_alloc());
        // The constructor cannot report a failed pool allocation, so it comes to light here.
        if (!frame || pool_ == nullptr) {
            return Error{"out of memory for a frame"};
        }
        frame->buf[0] = av_buffer_pool_get(pool_);
        if (frame->buf[0] == nullptr) {
            return Error{"out of memory for a frame"};
        }
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width_;
        frame->height = height_;
        // Both planes share one block, with chroma starting right after the padded luma rows. A
        // chroma row interleaves two half-width components and so needs the same pitch as a luma
        // row.
        frame->data[0] = frame->buf[0]->data;
        frame->data[1] = frame->buf[0]->data + luma_bytes_;
        frame->linesize[0] = pitch_;
        frame->linesize[1] = pitch_;
        // These tags describe what prepare_scaler sets as the conversion's target, BT.709 in
        // limited range. Change one and the other has to follow, or players will show wrong
        // colours.
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        return frame;
    }

  private:
    // Members are initialised in the order they are declared, and each size is computed from the
    // ones before it, with the pool last. Reordering them would compute from uninitialised values.
    int width_;
    int height_;
    int pitch_;
    std::size_t luma_bytes_;
    std::size_t chroma_bytes_;
    AVBufferPool* pool_;
};

// The YUVJ formats mean full range by definition, so they count as such even when the frame's
// color_range is unspecified.
bool full_range(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    return frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

int swscale_matrix(const AVFrame& frame) {
    switch (frame.colorspace) {
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU709;
    }
}

// The casts to an unsigned stride rely on positive line sizes, which frames from Nv12FramePool
// have.
Nv12View nv12_view(const AVFrame& frame) {
    return {{frame.data[0], static_cast<std::size_t>(frame.linesize[0])},
            {frame.data[1], static_cast<std::size_t>(frame.linesize[1])},
            static_cast<std::uint32_t>(frame.width),
            static_cast<std::uint32_t>(frame.height)};
}

// The writable counterpart of nv12_view, used for the frame that receives the turned picture.
Nv12Target nv12_target(AVFrame& frame) {
    return {{frame.data[0], static_cast<std::size_t>(frame.linesize[0])},
            {frame.data[1], static_cast<std::size_t>(frame.linesize[1])},
            static_cast<std::uint32_t>(frame.width),
            static_cast<std::uint32_t>(frame.height)};
}

// A turned clip is converted (and scaled) as stored, then turned: the turn
// moves the fewest pixels after the crop, and libswscale cannot turn.
class SwsCropConverter final : public FrameConverter {
  public:
    // pool_ has the size after the turn and unturned_pool_ the size before it: for a quarter turn,
    // 1920x1080 unturned becomes 1080x1920. A clip that is not turned never takes from the second
    // pool, so that one costs no picture memory.
    explicit SwsCropConverter(const ConversionPlan& plan)
        : rect_(plan.rect),
          rotation_(plan.rotation),
          width_(plan.unturned_width()),
          height_(plan.unturned_height()),
          pool_(plan.output_width(), plan.output_height()),
          unturned_pool_(width_, height_) {}

    // Checks the area, makes a cropped view, then scales and converts it, with the turn as a last
    // step if there is one. The decoded sample's own frame is left as it was, and an error at any
    // step returns no sample.
    Result<SamplePtr> convert(Sample& decoded) override {
        const auto* picture = static_cast<const AVFrame*>(decoded.surface());
        if (picture == nullptr || picture->data[0] == nullptr) {
            return Error{"the decoder gave no picture"};
        }
        // The sums are done in 64 bits so that x + w cannot wrap. Passing this check also keeps
        // the crop_right and crop_bottom subtractions below from going under zero.
        if (static_cast<std::uint64_t>(picture->width) < std::uint64_t{rect_.x} + rect_.w ||
            static_cast<std::uint64_t>(picture->height) < std::uint64_t{rect_.y} + rect_.h) {
            return Error{"the decoded picture (" + std::to_string(picture->width) + "x" +
                         std::to_string(picture->height) + ") does not hold the area " +
                         std::to_string(rect_.w) + "x" + std::to_string(rect_.h) + " at " +
                         std::to_string(rect_.x) + "," + std::to_string(rect_.y)};
        }
        // The crop is a view into the decoder's picture: no copy before
        // the one conversion.
        FramePtr view(av_frame_alloc());
        if (!view) {
            return Error{"out of memory for a frame"};
        }
        // The view holds its own reference to the picture's buffers, so cropping moves only the
        // view's plane pointers and size.
        if (int status = av_frame_ref(view.get(), picture); status < 0) {
            return ffmpeg::error("av_frame_ref", status);
        }
        // The crop fields count the pixels dropped on each side. An area of 1280x720 at 320,180 in
        // a 1920x1080 picture drops 320 on the left and right and 180 at the top and bottom.
        view->crop_left = rect_.x;
        view->crop_top = rect_.y;
        view->crop_right = static_cast<std::size_t>(picture->width) - rect_.x - rect_.w;
        view->crop_bottom = static_cast<std::size_t>(picture->height) - rect_.y - rect_.h;
        // Without the UNALIGNED flag, libavutil may round the left crop down to keep the plane
        // pointers aligned, and the view would start too early and be too wide.
        if (int status = av_frame_apply_cropping(view.get(), AV_FRAME_CROP_UNALIGNED); status < 0) {
            return ffmpeg::error("av_frame_apply_cropping", status);
        }
        // Cropping can succeed without applying every side for some pixel formats, so the
        // resulting size is compared with the area asked for. prepare_scaler also relies on the
        // view having exactly this size.
        if (view->width != static_cast<int>(rect_.w) || view->height != static_cast<int>(rect_.h)) {
            return Error{"this picture layout cannot be cropped at odd positions"};
        }
        auto target = pool_.take();
        if (!target) {
            return target.error();
        }
        if (auto status = prepare_scaler(*view); !status) {
            return status.error();
        }
        // Without a turn, the picture is written straight into the frame that is handed out.
        if (rotation_ == 0) {
            sws_scale(scaler_.get(), view->data, view->linesize, 0, view->height, (*target)->data,
                      (*target)->linesize);
            return SamplePtr(std::make_unique<ffmpeg::FrameSample>(std::move(target).value()));
        }
        // One intermediate frame serves every picture. It never leaves this object, and its pixels
        // have been copied into the target by the time convert() returns.
        if (!unturned_) {
            auto unturned = unturned_pool_.take();
            if (!unturned) {
                return unturned.error();
            }
            unturned_ = std::move(unturned).value();
        }
        sws_scale(scaler_.get(), view->data, view->linesize, 0, view->height, unturned_->data,
                  unturned_->linesize);
        if (auto turned = turn_nv12(nv12_view(*unturned_), rotation_, nv12_target(**target));
            !turned) {
            return turned.error();
        }
        return SamplePtr(std::make_unique<ffmpeg::FrameSample>(std::move(target).value()));
    }

  private:
    // Called for every picture, but builds a new context only when the pixel format, range or
    // matrix differs from the last one. The source size needs no comparison because convert() has
    // already checked that the view matches rect_.
    Status prepare_scaler(const AVFrame& source) {
        const auto format = static_cast<AVPixelFormat>(source.format);
        const bool full = full_range(source);
        const int matrix = swscale_matrix(source);
        if (scaler_ && format == format_ && full == full_range_ && matrix == matrix_) {
            return {};
        }
        // Point sampling is exact at the same size; a smaller picture is
        // filtered so that fine detail does not alias.
        const bool scaled = width_ != rect_.w || height_ != rect_.h;
        scaler_.reset(sws_getContext(source.width, source.height, format, static_cast<int>(width_),
                                     static_cast<int>(height_), AV_PIX_FMT_NV12,
                                     scaled ? SWS_BICUBIC : SWS_POINT, nullptr, nullptr, nullptr));
        if (!scaler_) {
            // FFmpeg returns no name for a format it does not know, and building a std::string
            // from null is undefined.
            const char* name = av_get_pix_fmt_name(format);
            return Error{std::string("no conversion to NV12 from ") +
                         (name != nullptr ? name : "this picture format")};
        }
        // A new context starts with default colour settings, so this follows every creation. The
        // source uses its own matrix and range, and the target BT.709 with 0 for limited range.
        // Brightness 0 and 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point,
        // leave the picture neutral.
        sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(matrix), full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        // Recorded only once a context exists. After a failed creation scaler_ is null, so the
        // next picture tries again.
        format_ = format;
        full_range_ = full;
        matrix_ = matrix;
        return {};
    }

    CropRect rect_;
    std::uint16_t rotation_;
    // Declared before the pools because unturned_pool_ is built from these two values.
    std::uint32_t width_;  // the output before the turn
    std::uint32_t height_;
    Nv12FramePool pool_;           // the output
    Nv12FramePool unturned_pool_;  // for a turned clip: before the turn
    FramePtr unturned_;
    ffmpeg::SwsContextPtr scaler_;
    // The starting values of these three do not matter: the null scaler_ alone forces the first
    // build.
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    bool full_range_ = false;
    int matrix_ = SWS_CS_ITU709;
};

class LinuxExportMedia final : public ExportMedia {
  public:
    Status open_device() override { return {}; }  // FFmpeg works in memory

    // Returns the first candidate that opens and starts. Reasons for rejection go to the log, and
    // the caller sees one general message when none is left.
    Result<TransformRunner> create_decoder(VideoCodec codec, std::uint32_t width,
                                           std::uint32_t height) override {
        for (const auto candidate : video_decoder_candidates(codec)) {
            const std::string name(candidate);
            if (avcodec_find_decoder_by_name(name.c_str()) == nullptr) {
                continue;  // not built into this FFmpeg
            }
            auto runner = open_picture_decoder(name, codec, width, height);
            if (runner) {
                return runner;
            }
            log_line("decoder '" + name + "' rejected: " + runner.message());
        }
        return Error{"No " + std::string(codec_display_name(codec)) +
                     " decoder is available on this PC."};
    }

    Result<VideoEncoder> create_encoder(const VideoEncoderSettings& settings) override {
        return create_video_encoder(settings);
    }

    Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan& plan,
                                                             bool encoder_gpu) override {
        (void)encoder_gpu;  // every Linux encoder reads frames in memory
        // Pools that could not be created are not noticed here; the first convert() reports them.
        return std::unique_ptr<FrameConverter>(std::make_unique<SwsCropConverter>(plan));
    }
};

}  // namespace

std::unique_ptr<ExportMedia> create_platform_export_media() {
    // FFmpeg's and x264's own lines (banners, statistics, probing of absent
    // hardware) belong in the log at warning level, never on the terminal
    // of whoever runs an export (glintora-tool among them).
    static std::once_flag routed;
    // If several threads ask at once, the others wait until the routing is done, so none goes on
    // to open a codec before it is in place.
    std::call_once(routed, route_ffmpeg_log);
    return std::make_unique<LinuxExportMedia>();
}

}  // namespace glintora
