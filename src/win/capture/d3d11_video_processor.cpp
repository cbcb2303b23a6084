/*
 * Describes a video processing job to Direct3D 11 and asks whether the device can rotate pictures
 * in such a job. The description built by the first function is what the second hands to an
 * enumerator, and neither keeps any state.
 */
#include "win/capture/d3d11_video_processor.h"

#include "win/base/com_ptr.h"

namespace glintora::win {

D3D11_VIDEO_PROCESSOR_CONTENT_DESC video_processor_content(UINT input_width, UINT input_height,
                                                           UINT output_width, UINT output_height,
                                                           UINT fps, D3D11_VIDEO_USAGE usage) {
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    // A rate is a fraction, so 60 fps is 60/1.
    content.InputFrameRate = {fps, 1};
    content.InputWidth = input_width;
    content.InputHeight = input_height;
    content.OutputFrameRate = {fps, 1};
    content.OutputWidth = output_width;
    content.OutputHeight = output_height;
    content.Usage = usage;
    return content;
}

bool video_processor_rotates(ID3D11VideoDevice& device,
                             const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& content) {
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
    D3D11_VIDEO_PROCESSOR_CAPS caps{};
    // The order matters: enumerator is null unless its creation succeeded. Any failure counts as
    // no rotation.
    return SUCCEEDED(device.CreateVideoProcessorEnumerator(&content, enumerator.put())) &&
           SUCCEEDED(enumerator->GetVideoProcessorCaps(&caps)) &&
           (caps.FeatureCaps & D3D11_VIDEO_PROCESSOR_FEATURE_CAPS_ROTATION) != 0;
}

}  // namespace glintora::win
