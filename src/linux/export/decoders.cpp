/*
 * Opens libavcodec decoders by name and hands each back wrapped in a TransformRunner that is
 * already streaming. open_decoder allocates the context, sets the packet time base, lets the
 * caller's callback fill in the stream's fields and only then opens the codec. From there each
 * decoded AVFrame reaches a transform's finish_frame, which turns it into a sample: an NV12 frame
 * for video, interleaved float bytes for AAC. For video, a candidate that fails to open, wrap or
 * start gives way to the next one, while AAC has a single decoder and a built-in default
 * configuration.
 */
#include "linux/export/decoders.h"

#include <cstring>
#include <functional>
#include <string>

#include "base/log.h"
#include "capture/audio/audio_codecs.h"
#include "linux/capture/ffmpeg_transform.h"
#include "media/aac_config.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace glintora {
namespace {

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;

// Decoded pictures become NV12 frames; other layouts are converted.
class VideoDecoderTransform final : public ffmpeg::DecoderTransform {
  public:
    // The input subtype varies with the codec, but the output is fixed at NV12, which finish_frame
    // makes true by converting other layouts.
    VideoDecoderTransform(CodecContextPtr context, std::uint32_t input_subtype)
        : DecoderTransform(std::move(context), input_subtype, subtype::kNv12) {}

  protected:
    Result<SamplePtr> finish_frame(FramePtr frame) override {
        // Timing and the key flag are read first because `frame` may be replaced by its converted
        // copy and is moved into the sample further down.
        const std::int64_t time = frame->best_effort_timestamp;
        const std::int64_t duration = frame->pkt_duration;
        const bool key = frame->key_frame != 0;
        if (frame->format != AV_PIX_FMT_NV12) {
            auto converted = to_nv12(*frame);
            if (!converted) {
                return converted.error();
            }
            frame = std::move(converted).value();
        }
        auto sample = std::make_unique<ffmpeg::FrameSample>(std::move(frame));
        // Timestamps come out in the packet time base that open_decoder sets, so they are passed
        // on without rescaling. A frame without one leaves the sample's time unset.
        if (time != AV_NOPTS_VALUE) {
            sample->set_time(time);
        }
        if (duration > 0) {
            sample->set_duration(duration);
        }
        sample->set_clean_point(key);
        return SamplePtr(std::move(sample));
    }

  private:
    // Converts at the same width and height, so only the pixel layout changes. The source stays
    // with the caller, and the result has buffers of its own.
    Result<FramePtr> to_nv12(const AVFrame& source) {
        const auto format = static_cast<AVPixelFormat>(source.format);
        // sws_getCachedContext either returns the context it was given or frees it and makes a new
        // one, so ownership is released before the call and whatever comes back is adopted.
        // Keeping the old pointer in converter_ would free it twice when the picture format or
        // size changes.
        converter_.reset(sws_getCachedContext(converter_.release(), source.width, source.height,
                                              format, source.width, source.height, AV_PIX_FMT_NV12,
                                              SWS_POINT, nullptr, nullptr, nullptr));
        if (!converter_) {
            return Error{"no conversion to NV12 for the decoded frames"};
        }
        FramePtr target(av_frame_alloc());
        if (!target) {
            return Error{"out of memory for a frame"};
        }
        // av_frame_get_buffer works out the planes from format, width and height, so these must be
        // set before it is called; alignment 0 lets FFmpeg choose.
        target->format = AV_PIX_FMT_NV12;
        target->width = source.width;
        target->height = source.height;
        if (int status = av_frame_get_buffer(target.get(), 0); status < 0) {
            return ffmpeg::error("av_frame_get_buffer", status);
        }
        sws_scale(converter_.get(), source.data, source.linesize, 0, source.height, target->data,
                  target->linesize);
        // Carries metadata such as timestamps over to the new frame; the pixels and buffers are
        // not affected.
        av_frame_copy_props(target.get(), &source);
        return target;
    }

    // Kept between frames so that a steady stream sets up its conversion once.
    ffmpeg::SwsContextPtr converter_;
};

// Decoded AAC becomes interleaved float in plain memory, every channel in
// FFmpeg's order (the WAVE order for the AAC layouts).
class AacDecoderTransform final : public ffmpeg::DecoderTransform {
  public:
    explicit AacDecoderTransform(CodecContextPtr context)
        : DecoderTransform(std::move(context), subtype::kAac, subtype::kFloat) {}

  protected:
    // Copies the samples out of the AVFrame, so the sample does not depend on the decoder's
    // buffers once this returns. Planar and packed float are accepted; any other sample format is
    // an error rather than being reinterpreted.
    Result<SamplePtr> finish_frame(FramePtr frame) override {
        const int channels = frame->ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(frame->format);
        if (channels < 1 || (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
            return Error{"the AAC decoder produced an unexpected sample layout"};
        }
        const auto frames = static_cast<std::size_t>(frame->nb_samples);
        const auto count = static_cast<std::size_t>(channels);
        // For example, 1024 samples in two channels take 1024 * 2 * 4 = 8192 bytes.
        std::vector<std::uint8_t> bytes(frames * count * sizeof(float));
        if (format == AV_SAMPLE_FMT_FLT) {
            std::memcpy(bytes.data(), frame->extended_data[0], bytes.size());
        } else {
            // Planar audio has one plane per channel, reached through extended_data because data[]
            // has a fixed number of entries. Sample i of channel c goes to i * count + c: in
            // stereo, sample 3 of channel 1 lands at index 7.
            auto* out = reinterpret_cast<float*>(bytes.data());
            for (std::size_t c = 0; c < count; ++c) {
                const auto* plane = reinterpret_cast<const float*>(frame->extended_data[c]);
                for (std::size_t i = 0; i < frames; ++i) {
                    out[i * count + c] = plane[i];
                }
            }
        }
        auto sample = std::make_unique<MemorySample>(std::move(bytes));
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            sample->set_time(frame->best_effort_timestamp);
        }
        // Multiplying before dividing keeps the precision: 1024 samples at 48 kHz give 213333
        // units of 100 ns, the fraction being dropped.
        sample->set_duration(static_cast<std::int64_t>(frames) * 10'000'000 / kAacSampleRate);
        sample->set_clean_point(true);
        return SamplePtr(std::move(sample));
    }
};

// `configure` runs between allocation and avcodec_open2 because the decoder reads dimensions,
// extradata and channel layout while it opens. An error from it is returned as it is, and the
// codec is then never opened.
Result<CodecContextPtr> open_decoder(const AVCodec& codec,
                                     const std::function<Status(AVCodecContext&)>& configure) {
    CodecContextPtr context(avcodec_alloc_context3(&codec));
    if (!context) {
        return Error{"out of memory for a decoder context"};
    }
    context->pkt_timebase = ffmpeg::kHnsTimeBase;
    if (auto status = configure(*context); !status) {
        return status.error();
    }
    if (int status = avcodec_open2(context.get(), &codec, nullptr); status < 0) {
        return ffmpeg::error("avcodec_open2", status);
    }
    return context;
}

}  // namespace

std::vector<std::string_view> video_decoder_candidates(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Hevc:
            return {"hevc"};
        case VideoCodec::Av1:
            return {"libdav1d", "libaom-av1", "av1"};
        case VideoCodec::H264:
            break;
    }
    return {"h264"};
}

Result<TransformRunner> create_video_decoder(VideoCodec codec, std::uint32_t width,
                                             std::uint32_t height) {
    const std::uint32_t input_subtype = describe(codec).output_subtype;
    std::optional<Error> last_error;
    for (const auto candidate : video_decoder_candidates(codec)) {
        // A string_view does not promise a terminating zero, which the C lookup needs; the same
        // copy names the runner and the log line.
        const std::string name(candidate);
        const AVCodec* decoder = avcodec_find_decoder_by_name(name.c_str());
        // A decoder this FFmpeg was built without is passed over without a log line and without
        // setting last_error. If that happens to every candidate, the closing "no ... decoder"
        // error is returned.
        if (decoder == nullptr) {
            continue;
        }
        auto context = open_decoder(*decoder, [&](AVCodecContext& c) -> Status {
            c.width = static_cast<int>(width);
            c.height = static_cast<int>(height);
            return {};
        });
        // A placeholder that both branches below overwrite.
        Result<TransformRunner> runner = Error{""};
        if (context) {
            runner = TransformRunner::wrap(
                std::make_unique<VideoDecoderTransform>(std::move(context).value(), input_subtype),
                name);
        } else {
            runner = context.error();
        }
        if (runner) {
            runner->set_preferred_subtype(subtype::kNv12);
            // A decoder that opens but cannot start streaming counts as rejected too: its error
            // replaces the runner, and the loop moves on to the next candidate.
            if (auto status = runner->start_streaming(); !status) {
                runner = status.error();
            }
        }
        if (runner) {
            return runner;
        }
        log_line("decoder '" + name + "' rejected: " + runner.message());
        last_error = runner.error();
    }
    // The caller gets the reason of the last candidate that was tried; earlier reasons are found
    // only in the log.
    if (last_error) {
        return *last_error;
    }
    return Error{"no " + std::string(describe(codec).display_name) + " decoder"};
}

Result<TransformRunner> create_aac_decoder_runner(std::span<const std::uint8_t> config) {
    const AVCodec* decoder = avcodec_find_decoder_by_name("aac");
    if (decoder == nullptr) {
        return Error{"no AAC decoder"};
    }
    // AudioSpecificConfig by default: AAC-LC, 48 kHz, two channels.
    static constexpr std::uint8_t kStereoConfig[] = {0x11, 0x90};
    // The default array is static, so the span stays valid while the callback below reads it.
    const std::span<const std::uint8_t> used = config.empty() ? kStereoConfig : config;
    const auto parsed = parse_aac_config(used);
    // Two channels are assumed when the configuration cannot be parsed or reports none; the
    // decoder still receives the original bytes.
    const int channels = parsed && parsed->channels != 0 ? parsed->channels : 2;
    auto context = open_decoder(*decoder, [&](AVCodecContext& c) -> Status {
        // The codec context takes over extradata and frees it with FFmpeg's allocator, hence
        // av_mallocz. libavcodec may read past the end of the data, so zeroed padding follows it;
        // extradata_size leaves that padding out, giving 2 for the default configuration.
        c.extradata =
            static_cast<std::uint8_t*>(av_mallocz(used.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (c.extradata == nullptr) {
            return Error{"out of memory for the decoder configuration"};
        }
        std::memcpy(c.extradata, used.data(), used.size());
        c.extradata_size = static_cast<int>(used.size());
        c.sample_rate = static_cast<int>(kAacSampleRate);
        av_channel_layout_default(&c.ch_layout, channels);
        return {};
    });
    if (!context) {
        return context.error();
    }
    auto runner = TransformRunner::wrap(
        std::make_unique<AacDecoderTransform>(std::move(context).value()), "AAC decoder");
    if (!runner) {
        return runner.error();
    }
    if (auto status = runner->start_streaming(); !status) {
        return status.error();
    }
    return runner;
}

}  // namespace glintora
