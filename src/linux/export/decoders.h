// The Linux video decoders for the export: libavcodec's, producing NV12
// frames (FrameSample, the AVFrame as surface) at the decoded size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "capture/transform_runner.h"
#include "capture/video_encoder.h"

namespace glintora {

// The FFmpeg decoder names tried for `codec`, in order.
std::vector<std::string_view> video_decoder_candidates(VideoCodec codec);

// The first candidate that opens, as a streaming runner whose preferred
// output subtype is NV12. Input samples hold one access unit each (Annex B
// for H.264 and HEVC with the parameter sets before keyframes, AV1 OBUs).
// Each rejection is logged as "decoder '{name}' rejected: {error}".
Result<TransformRunner> create_video_decoder(VideoCodec codec, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace glintora
