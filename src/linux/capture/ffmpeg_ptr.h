// Owning handles for FFmpeg objects, and FFmpeg error codes as messages.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glintora::ffmpeg {

// avcodec_free_context takes the pointer's address to null it. Here that only nulls the parameter,
// which is enough because unique_ptr gives up its own copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
// Also drops the frame's references to its data buffers; a buffer that another frame still
// references stays alive.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
// Releases the packet's reference to its payload along with the packet.
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
// Gives up one reference; the buffer itself is freed with the last one.
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
// sws_freeContext takes the pointer itself, not its address.
struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// "{what}: {FFmpeg's text for code}".
inline Error error(std::string_view what, int code) {
    // The result of av_strerror can be ignored: for a code it does not know, it still writes a
    // generic text with the number.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error{std::string(what) + ": " + text};
}

}  // namespace glintora::ffmpeg
