// The GPU half of recording an HDR desktop: the duplication's scRGB image
// (R16G16B16A16_FLOAT) drawn into the BGRA picture the video processor
// converts, by a pixel shader that transcribes sdr_from_scrgb()
// (capture/hdr_tone_map.h). The shader is compiled when the pass is made,
// by the system's d3dcompiler_47.dll loaded from System32: its source stays
// readable beside the formula it follows, and no compiled blob that nobody
// can check against it is kept in the tree.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include "base/result.h"

namespace glintora::win {

class HdrToSdrPass {
  public:
    // Draws into `target` (BGRA, bound as a render target, `width` × `height`),
    // with scRGB values multiplied by `scale` (scrgb_scale()).
    static Result<HdrToSdrPass> create(ID3D11Device* device, ID3D11Texture2D* target, UINT width,
                                       UINT height, float scale);

    // Copies `frame` (scRGB, the target's size) in and draws it.
    void render(ID3D11DeviceContext* context, ID3D11Texture2D* frame);

  private:
    template <class T>
    using ComPtr = Microsoft::WRL::ComPtr<T>;

    ComPtr<ID3D11Texture2D> frame_;  // the copy the shader reads
    ComPtr<ID3D11ShaderResourceView> frame_view_;
    ComPtr<ID3D11RenderTargetView> target_view_;
    ComPtr<ID3D11VertexShader> vertex_shader_;
    ComPtr<ID3D11PixelShader> pixel_shader_;
    ComPtr<ID3D11Buffer> constants_;
    UINT width_ = 0;
    UINT height_ = 0;
};

}  // namespace glintora::win
