// libavcodec encoders and decoders as synchronous transforms: send maps to
// ProcessInput (EAGAIN = not accepting), receive to ProcessOutput (EAGAIN
// or end of stream = need more input), a drain sends the end of stream.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/transform.h"
#include "linux/capture/ffmpeg_ptr.h"

namespace glintora::ffmpeg {

// The timebase of every video context: hns, so times pass through unchanged.
inline constexpr AVRational kHnsTimeBase{1, 10'000'000};

class CodecMediaType final : public MediaType {
  public:
    CodecMediaType(std::uint32_t subtype, std::vector<std::uint8_t> header)
        : subtype_(subtype), header_(std::move(header)) {}
    std::optional<std::uint32_t> subtype() const override { return subtype_; }
    std::vector<std::uint8_t> sequence_header() const override { return header_; }

  private:
    std::uint32_t subtype_;
    std::vector<std::uint8_t> header_;
};

// Shared time and clean-point bookkeeping of the FFmpeg-backed samples.
class TimedSample : public Sample {
  public:
    std::optional<std::int64_t> time() const override { return time_; }
    void set_time(std::int64_t hns) override { time_ = hns; }
    std::optional<std::int64_t> duration() const override { return duration_; }
    void set_duration(std::int64_t hns) override { duration_ = hns; }
    std::optional<bool> clean_point() const override { return clean_point_; }
    void set_clean_point(bool clean) override { clean_point_ = clean; }

  private:
    std::optional<std::int64_t> time_;
    std::optional<std::int64_t> duration_;
    std::optional<bool> clean_point_;
};

// One encoded packet.
class PacketSample final : public TimedSample {
  public:
    explicit PacketSample(PacketPtr packet) : packet_(std::move(packet)) {}
    Status copy_bytes(std::vector<std::uint8_t>& out) const override;
    std::span<const std::uint8_t> memory() const override;

  private:
    PacketPtr packet_;
};

// One picture in an AVFrame; the frame is the sample's surface. Bytes are
// read as tightly packed NV12 (the Y plane, then the interleaved CbCr rows).
class FrameSample final : public TimedSample {
  public:
    explicit FrameSample(FramePtr frame) : frame_(std::move(frame)) {}
    Status copy_bytes(std::vector<std::uint8_t>& out) const override;
    void* surface() const override { return frame_.get(); }
    AVFrame* frame() const { return frame_.get(); }

  private:
    FramePtr frame_;
};

class CodecTransform : public Transform {
  public:
    CodecTransform(CodecContextPtr context, std::uint32_t input_subtype,
                   std::uint32_t output_subtype);

    bool has_attributes() const override { return true; }
    std::optional<std::uint32_t> attribute(TransformAttribute which) const override;
    Status set_attribute(TransformAttribute which, std::uint32_t value) override;
    Result<TransformEvents*> events() override;
    Result<OutputStreamInfo> output_stream_info() override;
    Status process_message(TransformMessage message, std::uintptr_t parameter) override;
    Result<InputResult> process_input(Sample& sample) override;
    Result<OutputResult> process_output(SamplePtr provided) override;
    Result<MediaTypePtr> output_available_type(std::uint32_t index) override;
    Result<MediaTypePtr> output_current_type() override;
    Status set_input_type(const MediaType& type) override;
    Status set_output_type(const MediaType& type) override;
    Result<SamplePtr> create_output_sample(std::uint32_t size) override;

    AVCodecContext* context() const { return context_.get(); }

  protected:
    virtual Result<InputResult> send(Sample& sample) = 0;
    virtual Status send_end_of_stream() = 0;
    // Returns need_more_input on EAGAIN and at the end of the stream.
    virtual Result<OutputResult> receive() = 0;
    virtual void flush() {}

  private:
    CodecContextPtr context_;
    std::uint32_t input_subtype_;
    std::uint32_t output_subtype_;
    bool low_latency_ = false;
};

// Encoders: frames in, packets out.
class EncoderTransform : public CodecTransform {
  public:
    using CodecTransform::CodecTransform;

    // The next frame sent goes out as an intra picture (pict_type I), which
    // the encoders make an IDR/key picture.
    Status request_keyframe() override {
        keyframe_requested_ = true;
        return {};
    }

  protected:
    // Turns the caller's sample into the frame to send (its pts set).
    virtual Result<AVFrame*> prepare_frame(Sample& sample) = 0;
    // The packet's time in hns.
    virtual std::int64_t packet_time(const AVPacket& packet) const { return packet.pts; }
    virtual std::int64_t packet_duration(const AVPacket& packet) const { return packet.duration; }

    Result<InputResult> send(Sample& sample) override;
    Status send_end_of_stream() override;
    Result<OutputResult> receive() override;
    void flush() override;

    // Ends the stream (unless a drain did) and throws away what comes out:
    // for encoders that cannot be closed in the middle of a stream.
    void discard_to_end();
    bool sent_frames() const { return sent_frames_; }

  private:
    bool sent_frames_ = false;
    bool ended_ = false;
    bool keyframe_requested_ = false;
};

// Decoders: packets in, frames out.
class DecoderTransform : public CodecTransform {
  public:
    using CodecTransform::CodecTransform;

  protected:
    // Turns a decoded frame into the output sample.
    virtual Result<SamplePtr> finish_frame(FramePtr frame) = 0;

    Result<InputResult> send(Sample& sample) override;
    Status send_end_of_stream() override;
    Result<OutputResult> receive() override;
    void flush() override;
};

}  // namespace glintora::ffmpeg
