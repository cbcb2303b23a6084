// The "video" thread: builds a capture pipeline (monitor, conversion,
// encoder), paces frames on the frame schedule into the replay buffer, and
// rebuilds the pipeline after any failure until the recorder stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "capture/clock.h"
#include "capture/video_encoder.h"
#include "media/buffer.h"
#include "media/encoded_output.h"
#include "media/video_codec.h"

namespace glintora {

class Sample;

// The video encoder as the capture loop drives it. Every method is pure: an
// encoder, or a wrapper around one, cannot fall back on a default that
// silently drops a call (wrappers derive from ForwardingFrameEncoder).
class FrameEncoder : public SequenceHeaderSource {
  public:
    virtual const std::string& name() const = 0;
    // True when it reads GPU surfaces, false for system-memory frames.
    virtual bool gpu() const = 0;
    // True when the encoding itself runs on the processor (a software
    // encoder), whichever memory its frames come from.
    virtual bool cpu() const = 0;
    // Asks for the next submitted frame to be a keyframe; encoders that
    // cannot be asked ignore it.
    virtual void request_keyframe() = 0;
    // Offers one frame; false when the encoder was not ready for it (the
    // frame is dropped). Outputs produced meanwhile are appended.
    virtual Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) = 0;
    // Takes what the encoder finished without offering input.
    virtual Status pump(std::vector<EncodedOutput>& outputs) = 0;
};

// The base of every encoder wrapper: forwards each method to the wrapped
// encoder, so a wrapper overrides only what it changes and a method added
// to FrameEncoder later is forwarded here once, for all of them.
class ForwardingFrameEncoder : public FrameEncoder {
  public:
    explicit ForwardingFrameEncoder(std::unique_ptr<FrameEncoder> inner)
        : inner_(std::move(inner)) {}
    const std::string& name() const override { return inner_->name(); }
    bool gpu() const override { return inner_->gpu(); }
    bool cpu() const override { return inner_->cpu(); }
    void request_keyframe() override { inner_->request_keyframe(); }
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        return inner_->submit(frame, outputs);
    }
    Status pump(std::vector<EncodedOutput>& outputs) override { return inner_->pump(outputs); }
    std::vector<std::uint8_t> sequence_header() override { return inner_->sequence_header(); }

  protected:
    FrameEncoder& inner() { return *inner_; }

  private:
    std::unique_ptr<FrameEncoder> inner_;
};

struct FrameEncoderRequest {
    VideoCodec codec = VideoCodec::H264;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 60;
    std::uint32_t bitrate_kbps = 20'000;
    void* device = nullptr;  // the capture device the encoder shares, if any
    void* adapter = nullptr;
};

using FrameEncoderFactory =
    std::function<Result<std::unique_ptr<FrameEncoder>>(const FrameEncoderRequest&)>;

// The platform's video encoders behind the seam (implemented per platform).
Result<std::unique_ptr<FrameEncoder>> create_frame_encoder(const FrameEncoderRequest& request);

// An opened transform-based encoder as the capture loop drives it.
std::unique_ptr<FrameEncoder> frame_encoder_from(VideoEncoder encoder);

struct VideoThreadInputs {
    std::uint64_t monitor = 0;
    std::uint32_t fps = 60;
    std::uint32_t bitrate_kbps = 20'000;
    std::uint32_t output_height = 0;
    VideoCodec codec = VideoCodec::H264;
    std::shared_ptr<ReplayBuffer> buffer;
    std::shared_ptr<StatusText> status;
};

struct VideoThreadServices {
    std::function<std::unique_ptr<DesktopCapture>()> desktop;
    FrameEncoderFactory encoders;
    Clock* clock = nullptr;  // null: the process clock
};

// The thread body; returns once `stop` is seen.
void run_video_thread(const VideoThreadInputs& inputs, const VideoThreadServices& services,
                      const std::atomic<bool>& stop);

}  // namespace glintora
