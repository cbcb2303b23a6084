// The video encoder as both platforms describe it: the codec table, the
// settings an encoder is opened with, the codec controls derived from them,
// and the encoder object that the capture thread and the export drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/transform.h"
#include "capture/transform_runner.h"
#include "media/buffer.h"
#include "media/video_codec.h"

namespace glintora {

struct CodecDescription {
    VideoCodec codec;
    std::string_view display_name;
    std::uint32_t output_subtype;
    std::uint32_t mpeg2_profile;  // H.264 High, HEVC Main, AV1 Main
};

constexpr CodecDescription describe(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Hevc:
            return {VideoCodec::Hevc, codec_display_name(codec), subtype::kHevc, 1};
        case VideoCodec::Av1:
            return {VideoCodec::Av1, codec_display_name(codec), subtype::kAv1, 1};
        case VideoCodec::H264:
            break;
    }
    return {VideoCodec::H264, codec_display_name(VideoCodec::H264), subtype::kH264, 100};
}

struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::H264;
    std::uint32_t width = 0;  // even
    std::uint32_t height = 0;
    std::uint32_t fps = 60;
    std::uint32_t bitrate_kbps = 12'000;
    // An export that must fit a size: the rate never above this, over a
    // rate buffer of `buffer_kbits`. 0: no cap.
    std::uint32_t max_kbps = 0;
    std::uint32_t buffer_kbits = 0;
};

// What every encoder is asked for: unconstrained VBR at the mean bitrate
// (peak-constrained VBR under a cap), a keyframe every two seconds, no
// B-frames, low latency, a middle quality/speed trade-off.
inline constexpr std::uint32_t kUnconstrainedVbr = 2;
inline constexpr std::uint32_t kPeakConstrainedVbr = 1;
struct EncoderControls {
    std::uint32_t rate_control_mode = kUnconstrainedVbr;
    std::uint32_t mean_bitrate = 0;  // bits per second
    std::uint32_t max_bitrate = 0;   // bits per second; 0: no cap
    std::uint32_t buffer_bits = 0;   // the cap's rate buffer
    std::uint32_t gop_size = 0;      // frames between keyframes
    std::uint32_t b_picture_count = 0;
    bool low_latency = true;
    std::uint32_t quality_vs_speed = 50;
};

constexpr EncoderControls encoder_controls(const VideoEncoderSettings& settings) {
    EncoderControls controls;
    controls.mean_bitrate = settings.bitrate_kbps * 1000;
    controls.gop_size = settings.fps * 2;
    if (settings.max_kbps != 0) {
        controls.rate_control_mode = kPeakConstrainedVbr;
        controls.max_bitrate = settings.max_kbps * 1000;
        controls.buffer_bits = settings.buffer_kbits * 1000;
    }
    return controls;
}

// Colour description of every NV12 frame the encoders take: BT.709 matrix,
// primaries and transfer, limited (16-235) range.
inline constexpr std::uint32_t kYuvMatrixBt709 = 1;
inline constexpr std::uint32_t kPrimariesBt709 = 2;
inline constexpr std::uint32_t kTransferBt709 = 5;
inline constexpr std::uint32_t kNominalRange16To235 = 2;

// One opened encoder. `gpu` is true when it reads Direct3D surfaces.
class VideoEncoder final : public SequenceHeaderSource {
  public:
    // `resources` keeps what the transform uses alive (the device manager);
    // it is released after the runner.
    VideoEncoder(TransformRunner runner, VideoCodec codec, bool gpu,
                 std::shared_ptr<void> resources = {})
        : resources_(std::move(resources)), runner_(std::move(runner)), codec_(codec), gpu_(gpu) {}

    TransformRunner& runner() { return runner_; }
    const std::string& name() const { return runner_.name(); }
    VideoCodec codec() const { return codec_; }
    bool gpu() const { return gpu_; }
    // True for an encoder that runs on the processor (a software encoder).
    bool software() const { return software_; }
    void set_software(bool software) { software_ = software; }

    // The parameter sets the encoder reports out of band (from its current
    // output type); empty when it reports none.
    std::vector<std::uint8_t> sequence_header() override;

  private:
    std::shared_ptr<void> resources_;
    TransformRunner runner_;
    VideoCodec codec_;
    bool gpu_;
    bool software_ = false;
};

inline std::vector<std::uint8_t> VideoEncoder::sequence_header() {
    Transform* transform = runner_.transform();
    if (transform == nullptr) {
        return {};
    }
    auto type = transform->output_current_type();
    if (!type || !*type) {
        return {};
    }
    return (*type)->sequence_header();
}

}  // namespace glintora
