// The video codecs a clip can hold and their display names.
#pragma once

#include <cstdint>
#include <string_view>

namespace glintora {

enum class VideoCodec : std::uint8_t { H264 = 0, Hevc = 1, Av1 = 2 };

// "H.264", "HEVC" or "AV1": shown in the log and in the file's compressor name.
constexpr std::string_view codec_display_name(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "H.264";
        case VideoCodec::Hevc:
            return "HEVC";
        case VideoCodec::Av1:
            return "AV1";
    }
    return "unknown";
}

}  // namespace glintora
