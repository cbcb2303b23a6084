// The Linux video encoders: libavcodec's, a hardware one first (VA-API,
// NVENC), then the software encoder of the codec. Frames go in as tightly
// packed NV12 bytes or as NV12 AVFrames (the sample's surface).
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "capture/video_encoder.h"

namespace glintora {

// The FFmpeg encoder names tried for `codec`, in order.
std::vector<std::string_view> video_encoder_candidates(VideoCodec codec);

// Opens the named FFmpeg encoder with `settings`; the runner is streaming.
Result<VideoEncoder> open_video_encoder(std::string_view encoder_name,
                                        const VideoEncoderSettings& settings);

// The first candidate that opens. The encoders passed over go into one
// line: "encoder '{chosen}' chosen; not usable here: {name} ({error}), ..."
// (or "no encoder usable: ..." when none opens).
Result<VideoEncoder> create_video_encoder(const VideoEncoderSettings& settings);

}  // namespace glintora
