/*
 * Opens an FFmpeg video encoder for a codec and feeds it NV12 pictures. create_video_encoder walks
 * the candidate names in order of preference and keeps the first that open_video_encoder can
 * configure, open and start. The opened context moves into a VideoEncoderTransform, whose
 * prepare_frame turns each sample into the AVFrame the encoder reads: by reference, through a
 * staging copy, or through a staging copy and an upload. The InputPath chosen while opening
 * decides which, and must agree with the context's pixel format. Frame size is fixed at opening,
 * so the buffers are allocated once and reused.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "base/log.h"
#include "linux/capture/encoders.h"
#include "linux/capture/ffmpeg_log.h"
#include "linux/capture/ffmpeg_transform.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace glintora {
namespace {

using ffmpeg::BufferRefPtr;
using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;

// How the caller's NV12 reaches the encoder.
enum class InputPath {
    nv12,      // the encoder reads NV12
    planar,    // the encoder reads 4:2:0 planar: the CbCr rows are split
    hardware,  // NV12 uploaded into the encoder's hardware frames
};

// Borrowed pointers into the caller's picture or copied_; they need to last only until
// fill_staging has copied the rows.
struct Nv12Planes {
    const std::uint8_t* luma;
    std::size_t luma_pitch;
    const std::uint8_t* chroma;
    std::size_t chroma_pitch;
};

// Copies width bytes of each row and steps by the pitches, because FFmpeg may pad rows: a
// 1366-byte row can sit in a longer line, and one memcpy of the whole plane would then slant the
// picture.
void copy_rows(std::uint8_t* target, std::size_t target_pitch, const std::uint8_t* source,
               std::size_t source_pitch, std::size_t width, std::size_t rows) {
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(target + row * target_pitch, source + row * source_pitch, width);
    }
}

class VideoEncoderTransform final : public ffmpeg::EncoderTransform {
  public:
    VideoEncoderTransform(CodecContextPtr context, std::uint32_t output_subtype, InputPath path)
        : EncoderTransform(std::move(context), subtype::kNv12, output_subtype), path_(path) {}

    // The draining happens here and not in a base destructor because prepare_frame and the frame
    // members still exist at this point; once this body and the members are gone, a virtual call
    // would no longer reach this class.
    ~VideoEncoderTransform() override {
        if (!close_by_draining_) {
            return;
        }
        if (!sent_frames()) {
            // SVT-AV1 never finishes a stream without a picture in it.
            MemorySample black(black_nv12());
            // The result is dropped on purpose: a destructor has nobody to report to, and the
            // drain below runs either way.
            black.set_time(0);
            (void)send(black);
        }
        discard_to_end();
    }

    // SVT-AV1 hangs when closed in the middle of a stream.
    void close_by_draining() { close_by_draining_ = true; }

  protected:
    // Returns a frame owned by this object, so the pointer holds until the next call at the
    // latest. A sample carrying a surface is taken as an AVFrame; otherwise its bytes are read as
    // tightly packed NV12.
    Result<AVFrame*> prepare_frame(Sample& sample) override {
        const auto width = static_cast<std::size_t>(context()->width);
        const auto height = static_cast<std::size_t>(context()->height);
        Nv12Planes planes{};
        if (auto* surface = static_cast<AVFrame*>(sample.surface())) {
            // The size must match exactly, as nothing here scales or crops: a 1920x1088 surface is
            // refused by a 1920x1080 encoder.
            if (static_cast<std::size_t>(surface->width) != width ||
                static_cast<std::size_t>(surface->height) != height ||
                surface->format != AV_PIX_FMT_NV12) {
                return Error{"the frame is not NV12 of the encoder's size"};
            }
            if (path_ == InputPath::nv12) {
                // The encoder reads the caller's frame itself.
                if (!reference_) {
                    reference_.reset(av_frame_alloc());
                }
                // av_frame_ref expects an empty target, so the previous picture's reference is
                // released first; without this its buffers would leak.
                av_frame_unref(reference_.get());
                if (int status = av_frame_ref(reference_.get(), surface); status < 0) {
                    return ffmpeg::error("av_frame_ref", status);
                }
                // The time goes on our own reference, which leaves the caller's frame fields
                // untouched while the pixels stay shared.
                stamp(*reference_, sample);
                return reference_.get();
            }
            planes = {surface->data[0], static_cast<std::size_t>(surface->linesize[0]),
                      surface->data[1], static_cast<std::size_t>(surface->linesize[1])};
        } else {
            auto bytes = sample.memory();
            if (bytes.empty()) {
                // Memory that cannot be viewed directly is copied out. The copy lives in a member
                // so that the view in bytes stays valid until the staging frame is filled.
                if (auto status = sample.copy_bytes(copied_); !status) {
                    return status.error();
                }
                bytes = copied_;
            }
            // One luma byte per pixel plus half as many chroma bytes: 1920x1080 gives 2073600 +
            // 1036800 = 3110400.
            const std::size_t expected = width * height * 3 / 2;
            if (bytes.size() != expected) {
                return Error{"an NV12 frame of " + std::to_string(width) + "x" +
                             std::to_string(height) + " needs " + std::to_string(expected) +
                             " bytes, the sample holds " + std::to_string(bytes.size())};
            }
            // Packed rows have no padding, so both pitches equal the width: a chroma row holds
            // width / 2 pairs of two bytes.
            planes = {bytes.data(), width, bytes.data() + width * height, width};
        }
        if (auto status = fill_staging(planes, width, height); !status) {
            return status.error();
        }
        stamp(*staging_, sample);
        // The nv12 path also gets here when the sample held bytes instead of a surface; both
        // software layouts are ready once staged.
        if (path_ != InputPath::hardware) {
            return staging_.get();
        }
        FramePtr uploaded(av_frame_alloc());
        if (!uploaded) {
            return Error{"out of memory for a frame"};
        }
        // Takes a surface from the pool that attach_vaapi_frames set up; the staging frame in
        // system memory cannot be handed to this encoder directly.
        if (int status = av_hwframe_get_buffer(context()->hw_frames_ctx, uploaded.get(), 0);
            status < 0) {
            return ffmpeg::error("av_hwframe_get_buffer", status);
        }
        if (int status = av_hwframe_transfer_data(uploaded.get(), staging_.get(), 0); status < 0) {
            return ffmpeg::error("av_hwframe_transfer_data", status);
        }
        // The transfer fills in the picture data, so the hardware frame needs its own time and
        // duration.
        stamp(*uploaded, sample);
        // Replacing the member drops our hold on the previous surface, which can return to the
        // pool once the encoder has released it too.
        uploaded_ = std::move(uploaded);
        return uploaded_.get();
    }

  private:
    static void stamp(AVFrame& frame, const Sample& sample) {
        // Sample times are passed on unscaled, which is right only while the context's time_base
        // is kHnsTimeBase. A missing time becomes FFmpeg's "no timestamp" mark rather than 0,
        // which would be a real position.
        frame.pts = sample.time().value_or(AV_NOPTS_VALUE);
        frame.pkt_duration = sample.duration().value_or(0);
    }

    // Copies the planes into staging_, allocating it on the first call and reusing it afterwards.
    // The hardware path stages NV12 as well, since that is the sw_format of its surfaces.
    Status fill_staging(const Nv12Planes& planes, std::size_t width, std::size_t height) {
        const AVPixelFormat format =
            path_ == InputPath::planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        if (!staging_) {
            staging_.reset(av_frame_alloc());
            if (!staging_) {
                return Error{"out of memory for a frame"};
            }
            staging_->format = format;
            staging_->width = static_cast<int>(width);
            staging_->height = static_cast<int>(height);
            // Alignment 0 lets FFmpeg choose the row padding, so linesize may exceed the width and
            // must be used for every row step.
            if (int status = av_frame_get_buffer(staging_.get(), 0); status < 0) {
                return ffmpeg::error("av_frame_get_buffer", status);
            }
        } else if (int status = av_frame_make_writable(staging_.get()); status < 0) {
            // The encoder still holds the previous frame: this made a new one.
            return ffmpeg::error("av_frame_make_writable", status);
        }
        AVFrame& frame = *staging_;
        // 4:2:0 keeps one chroma row for two luma rows; the even height checked at opening makes
        // this exact.
        const std::size_t chroma_rows = height / 2;
        copy_rows(frame.data[0], static_cast<std::size_t>(frame.linesize[0]), planes.luma,
                  planes.luma_pitch, width, height);
        if (format == AV_PIX_FMT_NV12) {
            copy_rows(frame.data[1], static_cast<std::size_t>(frame.linesize[1]), planes.chroma,
                      planes.chroma_pitch, width, chroma_rows);
            return {};
        }
        for (std::size_t row = 0; row < chroma_rows; ++row) {
            const std::uint8_t* source = planes.chroma + row * planes.chroma_pitch;
            std::uint8_t* cb = frame.data[1] + row * static_cast<std::size_t>(frame.linesize[1]);
            std::uint8_t* cr = frame.data[2] + row * static_cast<std::size_t>(frame.linesize[2]);
            // Separates the interleaved pairs: source bytes 100 150 102 152 become 100 102 in the
            // Cb plane and 150 152 in the Cr plane.
            for (std::size_t x = 0; x < width / 2; ++x) {
                cb[x] = source[2 * x];
                cr[x] = source[2 * x + 1];
            }
        }
        return {};
    }

    std::vector<std::uint8_t> black_nv12() const {
        const auto luma = static_cast<std::size_t>(context()->width) *
                          static_cast<std::size_t>(context()->height);
        // Everything starts at 128, neutral chroma, and then the luma part is set to 16, black in
        // limited range. A 4x2 picture has 12 bytes: eight of 16, then four of 128.
        std::vector<std::uint8_t> frame(luma * 3 / 2, 128);
        std::fill(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(luma), 16);
        return frame;
    }

    // Set once from the format the encoder was opened with; changing it later would hand the
    // encoder frames of another layout.
    InputPath path_;
    bool close_by_draining_ = false;
    FramePtr staging_;
    FramePtr reference_;
    FramePtr uploaded_;
    std::vector<std::uint8_t> copied_;
};

bool ends_with(std::string_view text, std::string_view suffix) {
    // The length test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool supports_format(const AVCodec& codec, AVPixelFormat format) {
    // A codec without a list states no restriction, so it counts as taking the format, and a real
    // mismatch would show up when the encoder is opened.
    if (codec.pix_fmts == nullptr) {
        return true;
    }
    for (const AVPixelFormat* each = codec.pix_fmts; *each != AV_PIX_FMT_NONE; ++each) {
        if (*each == format) {
            return true;
        }
    }
    return false;
}

// Owns the options for avcodec_open2, which replaces entries with a dictionary of those it did not
// use. The destructor frees whichever dictionary is there at the end, on early returns too.
struct Dictionary {
    AVDictionary* entries = nullptr;
    ~Dictionary() { av_dict_free(&entries); }
    void set(const char* key, const std::string& value) {
        av_dict_set(&entries, key, value.c_str(), 0);
    }
    std::string leftovers() const {
        std::string names;
        const AVDictionaryEntry* entry = nullptr;
        // Handing the previous entry back in makes av_dict_get continue after it, until it returns
        // null.
        while ((entry = av_dict_get(entries, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            names += names.empty() ? "" : ", ";
            names += entry->key;
        }
        return names;
    }
};

// A VA-API device and a pool of NV12 surfaces of the frame size.
Status attach_vaapi_frames(AVCodecContext& context) {
    AVBufferRef* device = nullptr;
    if (int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
        status < 0) {
        return ffmpeg::error("no VA-API device", status);
    }
    // Takes over the reference just created, so each return below releases it. The frames context
    // holds a reference of its own and keeps the device alive afterwards.
    BufferRefPtr device_ref(device);
    BufferRefPtr frames(av_hwframe_ctx_alloc(device));
    if (!frames) {
        return Error{"av_hwframe_ctx_alloc failed"};
    }
    auto* description = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // format is what the encoder sees, a VA-API surface; sw_format is the layout inside it, which
    // has to match the NV12 staging frame for the upload.
    description->format = AV_PIX_FMT_VAAPI;
    description->sw_format = AV_PIX_FMT_NV12;
    description->width = context.width;
    description->height = context.height;
    description->initial_pool_size = 16;
    if (int status = av_hwframe_ctx_init(frames.get()); status < 0) {
        return ffmpeg::error("av_hwframe_ctx_init", status);
    }
    // The codec context gets a reference of its own, since the local one ends with this function.
    // Both fields must be set before avcodec_open2.
    context.hw_frames_ctx = av_buffer_ref(frames.get());
    context.pix_fmt = AV_PIX_FMT_VAAPI;
    return {};
}

}  // namespace

// Names in order of preference: VA-API, then NVENC, then the software encoder. H.264 leaves the
// switch to share the final return, which also covers a value outside the enumeration.
std::vector<std::string_view> video_encoder_candidates(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Hevc:
            return {"hevc_vaapi", "hevc_nvenc", "libx265"};
        case VideoCodec::Av1:
            return {"av1_vaapi", "av1_nvenc", "libsvtav1"};
        case VideoCodec::H264:
            break;
    }
    return {"h264_vaapi", "h264_nvenc", "libx264"};
}

// Builds and starts one named encoder, or returns the first error met. The order matters: context
// fields and options are set before avcodec_open2, and the context is moved away after it, so
// nothing below that point may use it.
Result<VideoEncoder> open_video_encoder(std::string_view encoder_name,
                                        const VideoEncoderSettings& settings) {
    const std::string name(encoder_name);
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr) {
        return Error{"FFmpeg has no encoder named " + name};
    }
    // Odd sizes are refused because chroma is halved in both directions: a 1921-pixel row would
    // have half a chroma sample left over.
    if (settings.width == 0 || settings.height == 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0 || settings.fps == 0) {
        return Error{"the frame size must be even and the frame rate positive"};
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return Error{"out of memory for an encoder context"};
    }
    const EncoderControls controls = encoder_controls(settings);
    const CodecDescription description = describe(settings.codec);
    context->width = static_cast<int>(settings.width);
    context->height = static_cast<int>(settings.height);
    context->time_base = ffmpeg::kHnsTimeBase;
    context->framerate = AVRational{static_cast<int>(settings.fps), 1};
    context->sample_aspect_ratio = AVRational{1, 1};
    context->bit_rate = controls.mean_bitrate;
    // Zero means no cap; the rate-control maximum and buffer then keep FFmpeg's defaults.
    if (controls.max_bitrate != 0) {
        // A capped rate (an export that must fit a size): VBV in x264's
        // terms, the same fields for the hardware encoders.
        context->rc_max_rate = controls.max_bitrate;
        context->rc_buffer_size = static_cast<int>(controls.buffer_bits);
    }
    // An equal minimum and maximum distance asks for keyframes at a steady interval.
    context->gop_size = static_cast<int>(controls.gop_size);
    context->keyint_min = static_cast<int>(controls.gop_size);
    context->max_b_frames = static_cast<int>(controls.b_picture_count);
    // These fields only label the stream as limited-range BT.709; no conversion is done here, so
    // the incoming NV12 must already be in that form.
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->field_order = AV_FIELD_PROGRESSIVE;

    InputPath path = InputPath::nv12;
    Dictionary options;
    const bool hardware_vaapi = ends_with(name, "_vaapi");
    const bool hardware_nvenc = ends_with(name, "_nvenc");
    if (hardware_vaapi) {
        if (auto status = attach_vaapi_frames(*context); !status) {
            return status.error();
        }
        path = InputPath::hardware;
        options.set("rc_mode", "VBR");
        context->profile = settings.codec == VideoCodec::H264   ? FF_PROFILE_H264_HIGH
                           : settings.codec == VideoCodec::Hevc ? FF_PROFILE_HEVC_MAIN
                                                                : FF_PROFILE_AV1_MAIN;
    } else {
        // NV12 is preferred because a caller's surface can then be passed by reference; planar
        // costs a copy and a chroma split for every picture.
        path = supports_format(*codec, AV_PIX_FMT_NV12) ? InputPath::nv12 : InputPath::planar;
        context->pix_fmt = path == InputPath::nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        // After NV12 was chosen this holds already; it catches an encoder that lists neither
        // layout.
        if (!supports_format(*codec, context->pix_fmt)) {
            return Error{name + " takes neither NV12 nor 4:2:0 planar frames"};
        }
    }
    if (hardware_nvenc) {
        options.set("preset", "p4");
        options.set("tune", "ll");
        options.set("rc", "vbr");
        options.set("zerolatency", "1");
        options.set("forced-idr", "1");
        options.set("profile", settings.codec == VideoCodec::H264 ? "high" : "main");
    } else if (name == "libx264") {
        // Parameter sets both out of band (extradata) and before every keyframe.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        options.set("preset", "veryfast");
        options.set("tune", "zerolatency");
        options.set("profile", "high");
        // A requested intra picture becomes an IDR, where a clip can start.
        options.set("forced-idr", "1");
        options.set("x264-params", "scenecut=0:repeat-headers=1");
    } else if (name == "libx265") {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        options.set("preset", "ultrafast");
        options.set("tune", "zerolatency");
        options.set("profile", "main");
        options.set("forced-idr", "1");
        // Left to itself x265 picks High tier of a lower level whenever the
        // bitrate exceeds Main tier of the level the picture needs.
        options.set("x265-params",
                    "scenecut=0:open-gop=0:repeat-headers=1:high-tier=0:log-level=error");
    } else if (name == "libsvtav1") {
        // Low delay keeps output in input order; SVT-AV1 allows only CBR there.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        options.set("preset", "12");
        options.set("svtav1-params", "pred-struct=1:rc=2");
    }

    if (settings.codec == VideoCodec::Hevc && (hardware_vaapi || hardware_nvenc)) {
        // Main tier: far more decoders and players take it than High, and
        // its top level carries 240 Mbit/s, above any bitrate we use.
        options.set("tier", "main");
    }

    if (int status = avcodec_open2(context.get(), codec, &options.entries); status < 0) {
        return ffmpeg::error("avcodec_open2", status);
    }
    // An option the encoder does not know is no error for avcodec_open2, so a misspelt key would
    // have no effect and show up only in this log line.
    if (const std::string ignored = options.leftovers(); !ignored.empty()) {
        log_line("video: encoder '" + name + "' ignored options: " + ignored);
    }

    auto transform = std::make_unique<VideoEncoderTransform>(std::move(context),
                                                             description.output_subtype, path);
    if (name == "libsvtav1") {
        // Has to happen before the transform is moved into the runner, so that a failure in wrap
        // or start_streaming also closes the encoder by draining it.
        transform->close_by_draining();
    }
    auto runner = TransformRunner::wrap(std::move(transform), name);
    if (!runner) {
        return runner.error();
    }
    if (auto status = runner->start_streaming(); !status) {
        return status.error();
    }
    VideoEncoder encoder(std::move(runner).value(), settings.codec, false);
    // FFmpeg's own encoders ("libx264", "libx265", "libsvtav1") run on the
    // processor; the VA-API and NVENC ones on the graphics card.
    encoder.set_software(!hardware_vaapi && !hardware_nvenc);
    return encoder;
}

// Tries the candidates in turn and returns the first that opens. Failures are collected for the
// log, while the caller gets the error of the last one tried.
Result<VideoEncoder> create_video_encoder(const VideoEncoderSettings& settings) {
    std::optional<Error> last_error;
    std::string passed_over;
    for (const auto name : video_encoder_candidates(settings.codec)) {
        if (avcodec_find_encoder_by_name(std::string(name).c_str()) == nullptr) {
            continue;  // not built into this FFmpeg
        }
        std::optional<Result<VideoEncoder>> encoder;
        {
            // The inner scope ends this object before the log lines below, and the optional lets
            // the result outlive it.
            const QuietFfmpegLog quiet;
            encoder.emplace(open_video_encoder(name, settings));
        }
        if (*encoder) {
            if (!passed_over.empty()) {
                log_line("encoder '" + std::string(name) +
                         "' chosen; not usable here: " + passed_over);
            }
            return std::move(*encoder);
        }
        // Builds a list such as "hevc_vaapi (reason), hevc_nvenc (reason)", logged when a later
        // candidate succeeds or when none does.
        passed_over +=
            (passed_over.empty() ? "" : ", ") + std::string(name) + " (" + encoder->message() + ")";
        last_error = encoder->error();
    }
    if (last_error) {
        log_line("no encoder usable: " + passed_over);
        return *last_error;
    }
    // Reached only when no candidate name is known to this FFmpeg, because any attempt that failed
    // has set last_error.
    return Error{"no hardware encoder for this codec"};
}

}  // namespace glintora
