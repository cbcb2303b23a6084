// The Windows encoders: hardware video encoders of the capturing adapter
// (the software H.264 encoder last), and the media types and codec
// properties they are configured with.
#pragma once

#include <d3d11.h>
#include <dxgi.h>

#include <cstdint>

#include "base/result.h"
#include "capture/video_encoder.h"
#include "win/capture/mf_transform.h"

#include <strmif.h>
// clang-format off
#include <codecapi.h>
// clang-format on

// strmif.h declares ICodecAPI without its interface id (icodecapi.h has it
// but clashes with strmif.h).
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8,
                0xda)

namespace glintora::win {

// The codec properties the encoders are given (codecapi.h's values; its
// named forms need a compiler with __uuidof on bare structs).
namespace codec_property {
inline constexpr GUID kRateControlMode = {STATIC_CODECAPI_AVEncCommonRateControlMode};
inline constexpr GUID kMeanBitRate = {STATIC_CODECAPI_AVEncCommonMeanBitRate};
inline constexpr GUID kGopSize = {STATIC_CODECAPI_AVEncMPVGOPSize};
inline constexpr GUID kBPictureCount = {STATIC_CODECAPI_AVEncMPVDefaultBPictureCount};
inline constexpr GUID kLowLatencyMode = {STATIC_CODECAPI_AVLowLatencyMode};
inline constexpr GUID kQualityVsSpeed = {STATIC_CODECAPI_AVEncCommonQualityVsSpeed};
// Set (VT_UI4 1) before an input: that frame is encoded as a keyframe.
inline constexpr GUID kForceKeyFrame = {STATIC_CODECAPI_AVEncVideoForceKeyFrame};
}  // namespace codec_property

// The encoder's output type: codec subtype, bitrate, size, rate, aspect,
// progressive, profile and the BT.709 limited-range colour description.
Result<ComPtr<IMFMediaType>> video_output_type(const VideoEncoderSettings& settings);
// NV12 of the same size, rate, aspect, interlace mode and colours.
Result<ComPtr<IMFMediaType>> video_input_type(const VideoEncoderSettings& settings);
// The codec properties of `controls` (every failure ignored).
void set_codec_properties(ICodecAPI* codec_api, const EncoderControls& controls);

// Finds, activates and configures an encoder for `codec` on `adapter`; the
// encoder reads `device`'s NV12 surfaces when it is Direct3D-aware.
Result<VideoEncoder> create_video_encoder(VideoCodec codec, ID3D11Device* device,
                                          IDXGIAdapter* adapter, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t fps,
                                          std::uint32_t bitrate_kbps);

// The AAC encoder's media types for `bitrate_kbps`.
Result<ComPtr<IMFMediaType>> aac_input_type(std::uint32_t channels);
Result<ComPtr<IMFMediaType>> aac_output_type(std::uint32_t bitrate_kbps, std::uint32_t channels);

}  // namespace glintora::win
