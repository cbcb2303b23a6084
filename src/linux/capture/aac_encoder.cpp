// libavcodec's native AAC encoder at a fixed bitrate, fed 16-bit PCM blocks.

#include <cstring>
#include <string>

#include "capture/audio/aac_block_runner.h"
#include "capture/audio/audio_codecs.h"
#include "linux/capture/ffmpeg_transform.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace glintora {
namespace {

// Sample times and durations count units of 100 ns, ten million to the second.
constexpr std::int64_t kHnsPerSecond = 10'000'000;

// Turns interleaved 16-bit blocks into the planar float frames the encoder takes, and converts
// times both ways between 100 ns units and sample ticks. The base class gets each frame from
// prepare_frame() and asks packet_time() and packet_duration() about the encoded packets.
class AacEncoderTransform final : public ffmpeg::EncoderTransform {
  public:
    explicit AacEncoderTransform(ffmpeg::CodecContextPtr context)
        : EncoderTransform(std::move(context), subtype::kPcm, subtype::kAac) {}

  protected:
    Result<AVFrame*> prepare_frame(Sample& sample) override {
        auto bytes = sample.memory();
        // A sample without directly readable memory is copied out first. The copy lives in a
        // member because `bytes` only views it and is read until the end of this method.
        if (bytes.empty()) {
            if (auto status = sample.copy_bytes(copied_); !status) {
                return status.error();
            }
            bytes = copied_;
        }
        const auto channels = static_cast<std::size_t>(context()->ch_layout.nb_channels);
        // One frame holds one value per channel: 4 bytes in stereo, so 1024 frames take 4096
        // bytes. A block that ends inside a frame is refused below, as is one longer than the
        // encoder's frame size.
        const std::size_t frame_bytes = channels * sizeof(std::int16_t);
        if (bytes.empty() || bytes.size() % frame_bytes != 0 ||
            bytes.size() / frame_bytes > static_cast<std::size_t>(context()->frame_size)) {
            return Error{"a PCM block must hold 1 to " + std::to_string(context()->frame_size) +
                         " 16-bit frames, not " + std::to_string(bytes.size()) + " bytes"};
        }
        const auto frames = static_cast<int>(bytes.size() / frame_bytes);
        frame_.reset(av_frame_alloc());
        if (!frame_) {
            return Error{"out of memory for a frame"};
        }
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->nb_samples = frames;
        frame_->sample_rate = static_cast<int>(kAacSampleRate);
        // The format, sample count and channel layout must be set before av_frame_get_buffer,
        // which sizes the planes from them.
        if (int status = av_channel_layout_copy(&frame_->ch_layout, &context()->ch_layout);
            status < 0) {
            return ffmpeg::error("av_channel_layout_copy", status);
        }
        if (int status = av_frame_get_buffer(frame_.get(), 0); status < 0) {
            return ffmpeg::error("av_frame_get_buffer", status);
        }
        // Splits the interleaved values into one plane per channel. In stereo, frame 3 of channel
        // 1 starts at byte 3 * 4 + 1 * 2 = 14.
        for (std::size_t c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->data[c]);
            for (int i = 0; i < frames; ++i) {
                std::int16_t value;
                // Copied bytewise because the block need not be aligned for 16-bit access.
                std::memcpy(
                    &value,
                    bytes.data() + static_cast<std::size_t>(i) * frame_bytes + c * sizeof value,
                    sizeof value);
                // Maps the 16-bit range to -1.0 up to just below 1.0: -32768 becomes -1.0 and
                // 16384 becomes 0.5.
                plane[i] = static_cast<float>(value) / 32768.0f;
            }
        }
        // Times travel in 48 kHz ticks inside the encoder.
        frame_->pts = sample.time() ? av_rescale_rnd(*sample.time(), kAacSampleRate, kHnsPerSecond,
                                                     AV_ROUND_NEAR_INF)
                                    : AV_NOPTS_VALUE;
        // The pointer is borrowed: frame_ keeps ownership, and the next call frees this frame when
        // it allocates another.
        return frame_.get();
    }

    // FFmpeg stamps each frame earlier by the encoder delay; the transform
    // reports the time of the input block a frame starts with instead.
    std::int64_t packet_time(const AVPacket& packet) const override {
        // With a padding of 1024, a packet stamped -1024 gets time 0, and one stamped 0 gets 1024
        // ticks, or 213'333 after truncation. Each time is computed from its own tick count, so
        // the dropped fractions do not add up.
        return av_rescale_rnd(packet.pts + context()->initial_padding, kHnsPerSecond,
                              kAacSampleRate, AV_ROUND_ZERO);
    }
    std::int64_t packet_duration(const AVPacket& packet) const override {
        return av_rescale_rnd(packet.duration, kHnsPerSecond, kAacSampleRate, AV_ROUND_ZERO);
    }

  private:
    ffmpeg::FramePtr frame_;
    std::vector<std::uint8_t> copied_;
};

}  // namespace

// Returns a runner that is already streaming. The context's fields have to be set before
// avcodec_open2, which validates them and fills in the frame size and initial padding that the
// transform reads later. Each early return frees what was built so far through its owning pointer.
Result<TransformRunner> create_aac_encoder_runner(std::uint32_t bitrate_kbps,
                                                  std::uint32_t channels) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        return Error{"no AAC encoder"};
    }
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return Error{"out of memory for an encoder context"};
    }
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = static_cast<int>(kAacSampleRate);
    av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
    // FFmpeg counts bits per second: 128 kbit/s becomes 128'000.
    context->bit_rate = static_cast<std::int64_t>(bitrate_kbps) * 1000;
    // One tick per sample, so timestamps and durations are plain sample counts.
    context->time_base = AVRational{1, static_cast<int>(kAacSampleRate)};
    context->profile = FF_PROFILE_AAC_LOW;
    if (int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        return ffmpeg::error("avcodec_open2 (AAC)", status);
    }
    auto runner =
        TransformRunner::wrap(std::make_unique<AacEncoderTransform>(std::move(context)), "AAC");
    if (!runner) {
        return runner.error();
    }
    if (auto status = runner->start_streaming(); !status) {
        return status.error();
    }
    return runner;
}

Result<std::unique_ptr<AacBlockEncoder>> create_aac_block_encoder(std::uint32_t bitrate_kbps) {
    return make_runner_aac_block_encoder(bitrate_kbps);
}

}  // namespace glintora
