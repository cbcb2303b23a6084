// The Windows decoders of the export: the adapter's video decoders (NV12
// out, Direct3D surfaces when the decoder is aware) and the AAC decoder's
// input type.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "capture/transform_runner.h"
#include "capture/video_encoder.h"
#include "win/capture/mf_transform.h"

namespace glintora::win {

struct VideoDecoder {
    TransformRunner runner;
    bool d3d11_aware = false;
};

// What the export tells the user when no decoder for `codec` works.
std::string_view no_decoder_message(VideoCodec codec);

// The first decoder of `codec` that takes the clip's size and gives NV12,
// streaming, with NV12 as its preferred output subtype. Rejections are
// logged as "decoder '{name}' rejected: {error}"; with none left the error
// is no_decoder_message(codec).
Result<VideoDecoder> create_video_decoder(VideoCodec codec, std::uint32_t width,
                                          std::uint32_t height, IMFDXGIDeviceManager* manager);

// Raw AAC-LC at 48 kHz stereo, with the 14-byte user data: a zeroed
// HEAACWAVEINFO tail whose profile-level indication is 0xFE, then the
// AudioSpecificConfig 0x11 0x90.
Result<ComPtr<IMFMediaType>> aac_decoder_input_type(std::span<const std::uint8_t> config);

}  // namespace glintora::win
