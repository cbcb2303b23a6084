/*
 * Carries samples through a codec context in the two directions of the transform interface.
 * CodecTransform answers type and attribute questions itself and passes the real work to virtual
 * steps: process_input to send, process_output to receive, and the drain and flush messages to
 * send_end_of_stream and flush. The encoder half gets its frame from prepare_frame and wraps what
 * comes out in a PacketSample; the decoder half copies bytes into a packet and lets finish_frame
 * build the output sample. When input is refused, output has to be taken before the same sample is
 * offered again.
 */
#include "linux/capture/ffmpeg_transform.h"

#include <cstring>
#include <string>

namespace glintora::ffmpeg {

Status PacketSample::copy_bytes(std::vector<std::uint8_t>& out) const {
    const auto bytes = memory();
    out.assign(bytes.begin(), bytes.end());
    return {};
}

// A missing packet, null data and a size of zero or less all give an empty span. The span points
// into the packet, so it is valid only as long as this sample.
std::span<const std::uint8_t> PacketSample::memory() const {
    if (!packet_ || packet_->data == nullptr || packet_->size <= 0) {
        return {};
    }
    return {packet_->data, static_cast<std::size_t>(packet_->size)};
}

Status FrameSample::copy_bytes(std::vector<std::uint8_t>& out) const {
    const AVFrame& frame = *frame_;
    if (frame.format != AV_PIX_FMT_NV12) {
        return Error{"only NV12 frames can be read as bytes"};
    }
    const auto width = static_cast<std::size_t>(frame.width);
    const auto height = static_cast<std::size_t>(frame.height);
    // Rounds up so that an odd height keeps its last chroma row: 1080 rows give 540, 1081 give
    // 541.
    const auto chroma_rows = (height + 1) / 2;
    // For 1920x1080 this is 2,073,600 luma bytes plus 1920 * 540 = 1,036,800 chroma bytes,
    // 3,110,400 in all.
    out.resize(width * height + width * chroma_rows);
    std::uint8_t* target = out.data();
    // Copies row by row because linesize may be larger than the width; one large copy would carry
    // the padding into the packed output.
    for (std::size_t row = 0; row < height; ++row, target += width) {
        std::memcpy(target, frame.data[0] + row * static_cast<std::size_t>(frame.linesize[0]),
                    width);
    }
    for (std::size_t row = 0; row < chroma_rows; ++row, target += width) {
        std::memcpy(target, frame.data[1] + row * static_cast<std::size_t>(frame.linesize[1]),
                    width);
    }
    return {};
}

CodecTransform::CodecTransform(CodecContextPtr context, std::uint32_t input_subtype,
                               std::uint32_t output_subtype)
    : context_(std::move(context)),
      input_subtype_(input_subtype),
      output_subtype_(output_subtype) {}

std::optional<std::uint32_t> CodecTransform::attribute(TransformAttribute which) const {
    if (which == TransformAttribute::low_latency) {
        return low_latency_ ? 1u : 0u;
    }
    // Never asynchronous, never Direct3D-aware.
    return std::nullopt;
}

Status CodecTransform::set_attribute(TransformAttribute which, std::uint32_t value) {
    // The value is only stored so that attribute() can report it; the open context is not touched.
    if (which == TransformAttribute::low_latency) {
        // The contexts are opened for low latency already.
        low_latency_ = value != 0;
        return {};
    }
    return Error{"the attribute is not supported by FFmpeg codecs"};
}

Result<TransformEvents*> CodecTransform::events() {
    return Error{"FFmpeg codecs are synchronous"};
}

Result<OutputStreamInfo> CodecTransform::output_stream_info() {
    // Size 0 goes with samples the transform provides itself: the caller has no buffer to
    // allocate, and process_output drops one if it is given.
    return OutputStreamInfo{OutputStreamInfo::kProvidesSamples, 0};
}

Status CodecTransform::process_message(TransformMessage message, std::uintptr_t parameter) {
    switch (message) {
        case TransformMessage::command_flush:
            flush();
            return {};
        case TransformMessage::command_drain:
            return send_end_of_stream();
        case TransformMessage::set_d3d_manager:
            // A zero parameter means no manager and is accepted, so a caller may clear it without
            // special handling.
            if (parameter != 0) {
                return Error{"Direct3D surfaces are not available on this platform"};
            }
            return {};
        case TransformMessage::notify_begin_streaming:
        case TransformMessage::notify_end_streaming:
        case TransformMessage::notify_start_of_stream:
        case TransformMessage::notify_end_of_stream:
            return {};
    }
    return {};
}

Result<InputResult> CodecTransform::process_input(Sample& sample) {
    return send(sample);
}

Result<OutputResult> CodecTransform::process_output(SamplePtr provided) {
    (void)provided;  // these transforms always provide their samples
    return receive();
}

Result<MediaTypePtr> CodecTransform::output_available_type(std::uint32_t index) {
    if (index > 0) {
        // A null type inside a successful result marks the end of the one-entry list; it is not an
        // error.
        return MediaTypePtr();
    }
    return output_current_type();
}

Result<MediaTypePtr> CodecTransform::output_current_type() {
    std::vector<std::uint8_t> header;
    // The header is copied out, so the media type does not depend on the context's lifetime. It
    // stays empty when the codec has no extradata.
    if (context_->extradata != nullptr && context_->extradata_size > 0) {
        header.assign(context_->extradata, context_->extradata + context_->extradata_size);
    }
    return MediaTypePtr(std::make_unique<CodecMediaType>(output_subtype_, std::move(header)));
}

Status CodecTransform::set_input_type(const MediaType& type) {
    // subtype() is optional, and an absent one compares unequal to a number, so a type without a
    // subtype is rejected as well.
    if (type.subtype() != input_subtype_) {
        return Error{"the input type does not match the codec"};
    }
    return {};
}

Status CodecTransform::set_output_type(const MediaType& type) {
    if (type.subtype() != output_subtype_) {
        return Error{"the output type does not match the codec"};
    }
    return {};
}

Result<SamplePtr> CodecTransform::create_output_sample(std::uint32_t size) {
    return SamplePtr(std::make_unique<MemorySample>(std::vector<std::uint8_t>(size)));
}

Result<InputResult> EncoderTransform::send(Sample& sample) {
    auto frame = prepare_frame(sample);
    if (!frame) {
        return frame.error();
    }
    // Frames are reused from call to call: the type is set every time.
    (*frame)->pict_type = keyframe_requested_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int status = avcodec_send_frame(context(), *frame);
    // Leaves before the keyframe request is cleared: the frame was not taken, and the next attempt
    // must still ask for an intra picture.
    if (status == AVERROR(EAGAIN)) {
        return InputResult::not_accepting;
    }
    keyframe_requested_ = false;
    if (status < 0) {
        return error("avcodec_send_frame", status);
    }
    sent_frames_ = true;
    return InputResult::accepted;
}

void EncoderTransform::discard_to_end() {
    // Once a drain has sent the null frame, a second one would return AVERROR_EOF. That is
    // negative and would leave here with the packets still queued, so ended_ skips the call.
    if (!ended_ && avcodec_send_frame(context(), nullptr) < 0) {
        return;
    }
    PacketPtr packet(av_packet_alloc());
    // Any negative status ends the loop, whether it is the end of the stream or an error; the one
    // packet is reused for each pass.
    while (packet && avcodec_receive_packet(context(), packet.get()) >= 0) {
        av_packet_unref(packet.get());
    }
}

Status EncoderTransform::send_end_of_stream() {
    ended_ = true;
    const int status = avcodec_send_frame(context(), nullptr);
    // AVERROR_EOF means the encoder is already draining, so a repeated drain counts as success.
    if (status < 0 && status != AVERROR_EOF) {
        return error("avcodec_send_frame (end of stream)", status);
    }
    return {};
}

Result<OutputResult> EncoderTransform::receive() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return Error{"out of memory for a packet"};
    }
    const int status = avcodec_receive_packet(context(), packet.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
        return OutputResult{};
    }
    if (status < 0) {
        return error("avcodec_receive_packet", status);
    }
    // Time, duration and key flag are read before the packet moves into the sample, because
    // `packet` is null after that.
    const std::int64_t time = packet_time(*packet);
    const std::int64_t duration = packet_duration(*packet);
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    auto sample = std::make_unique<PacketSample>(std::move(packet));
    sample->set_time(time);
    // libavcodec uses 0 for an unknown duration; the sample's duration then stays absent.
    if (duration > 0) {
        sample->set_duration(duration);
    }
    sample->set_clean_point(key);
    OutputResult result;
    result.kind = OutputResult::Kind::sample;
    result.sample = std::move(sample);
    return result;
}

void EncoderTransform::flush() {
    // Most encoders cannot be flushed; at the start of a stream there is
    // nothing to flush anyway.
    if ((context()->codec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) != 0) {
        avcodec_flush_buffers(context());
    }
}

Result<InputResult> DecoderTransform::send(Sample& sample) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return Error{"out of memory for a packet"};
    }
    std::vector<std::uint8_t> copied;
    auto bytes = sample.memory();
    // Samples that expose no memory directly are read through copy_bytes. `copied` is declared
    // outside this block because `bytes` may point into it until the memcpy below.
    if (bytes.empty()) {
        if (auto status = sample.copy_bytes(copied); !status) {
            return status.error();
        }
        bytes = copied;
    }
    if (bytes.empty()) {
        return InputResult::accepted;  // nothing to decode; an empty packet would end the stream
    }
    // av_new_packet also allocates the padding that libavcodec's bitstream readers may run into,
    // which the sample's own memory need not have.
    if (int status = av_new_packet(packet.get(), static_cast<int>(bytes.size())); status < 0) {
        return error("av_new_packet", status);
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // The sample's single time becomes the pts, and a sample without one gets AV_NOPTS_VALUE. The
    // dts is left unset rather than guessed.
    packet->pts = sample.time().value_or(AV_NOPTS_VALUE);
    packet->dts = AV_NOPTS_VALUE;
    packet->duration = sample.duration().value_or(0);
    if (sample.clean_point().value_or(false)) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    const int status = avcodec_send_packet(context(), packet.get());
    // The packet built here is freed on return. The caller still has the sample and offers it
    // again once receive has made room.
    if (status == AVERROR(EAGAIN)) {
        return InputResult::not_accepting;
    }
    if (status < 0) {
        return error("avcodec_send_packet", status);
    }
    return InputResult::accepted;
}

Status DecoderTransform::send_end_of_stream() {
    const int status = avcodec_send_packet(context(), nullptr);
    if (status < 0 && status != AVERROR_EOF) {
        return error("avcodec_send_packet (end of stream)", status);
    }
    return {};
}

Result<OutputResult> DecoderTransform::receive() {
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        return Error{"out of memory for a frame"};
    }
    const int status = avcodec_receive_frame(context(), frame.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
        return OutputResult{};
    }
    if (status < 0) {
        return error("avcodec_receive_frame", status);
    }
    // Ownership of the frame passes to finish_frame, and its error is returned as the result of
    // this call.
    auto sample = finish_frame(std::move(frame));
    if (!sample) {
        return sample.error();
    }
    OutputResult result;
    result.kind = OutputResult::Kind::sample;
    result.sample = std::move(*sample);
    return result;
}

void DecoderTransform::flush() {
    // Besides dropping buffered frames, this takes the decoder out of the drained state, so it
    // accepts packets again after an end of stream.
    avcodec_flush_buffers(context());
}

}  // namespace glintora::ffmpeg
