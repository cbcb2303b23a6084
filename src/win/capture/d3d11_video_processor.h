// What the capture's and the export's D3D11 video processors are made for,
// and whether the device's processor can turn a picture (a rotated monitor,
// a turned clip): both ask the same of the device.
#pragma once

#include <d3d11.h>

namespace glintora::win {

// Progressive frames of `input` size at `fps` into `output` size.
D3D11_VIDEO_PROCESSOR_CONTENT_DESC video_processor_content(UINT input_width, UINT input_height,
                                                           UINT output_width, UINT output_height,
                                                           UINT fps, D3D11_VIDEO_USAGE usage);

// Rotation is a feature of the device's video processor, asked of an
// enumerator for `content`.
bool video_processor_rotates(ID3D11VideoDevice& device,
                             const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& content);

}  // namespace glintora::win
