/*
 * Converts scRGB desktop frames to 8-bit SDR range with a full-screen shader pass on the GPU.
 * create() compiles the shaders at run time and builds every resource once; render() then copies a
 * frame into the pass's own texture and draws it into the target given at creation. Size, scale
 * and target are fixed for the life of a pass, so a change in any of them needs a new one. Errors
 * surface only from create(), as render() reports nothing.
 */
#include "win/capture/dxgi_hdr_to_sdr.h"

#include <d3dcompiler.h>

#include <cstring>
#include <string>

#include "win/capture/dxgi_hresult.h"

namespace glintora::win {
namespace {

using Microsoft::WRL::ComPtr;

// sdr_from_scrgb() and srgb_encode() of capture/hdr_tone_map.cpp, line for
// line; the vertex shader draws one triangle over the whole target.
constexpr char kShaderSource[] = R"(
cbuffer Conversion : register(b0) {
    float scale;
    float3 unused;
};
Texture2D<float4> desktop : register(t0);

float4 vs_main(uint id : SV_VertexID) : SV_Position {
    float2 corner = float2((id << 1) & 2, id & 2);
    return float4(corner * float2(2, -2) + float2(-1, 1), 0, 1);
}

float4 ps_main(float4 position : SV_Position) : SV_Target {
    float3 raw = desktop.Load(int3(position.xy, 0)).rgb;
    // prepare(): scaled, below 0 clipped, not-a-number as 0.
    float3 c = max(raw * scale, float3(0.0, 0.0, 0.0));
    if (raw.r != raw.r) {
        c.r = 0.0;
    }
    if (raw.g != raw.g) {
        c.g = 0.0;
    }
    if (raw.b != raw.b) {
        c.b = 0.0;
    }
    float peak = max(c.r, max(c.g, c.b));
    if (max(raw.r, max(raw.g, raw.b)) > 65504.0) {
        c = float3(0.0, 0.0, 0.0);
        if (raw.r > 65504.0) {
            c.r = 1.0;
        }
        if (raw.g > 65504.0) {
            c.g = 1.0;
        }
        if (raw.b > 65504.0) {
            c.b = 1.0;
        }
    } else if (peak > 1.0) {
        c = c / peak;
    }
    // srgb_encode() of each component.
    float3 x = saturate(c);
    float3 encoded = 1.055 * pow(x, float3(1.0 / 2.4, 1.0 / 2.4, 1.0 / 2.4)) - 0.055;
    if (x.r <= 0.0031308) {
        encoded.r = 12.92 * x.r;
    }
    if (x.g <= 0.0031308) {
        encoded.g = 12.92 * x.g;
    }
    if (x.b <= 0.0031308) {
        encoded.b = 12.92 * x.b;
    }
    return float4(encoded, 1.0);
}
)";

// D3DCompile from System32 only (never a DLL planted beside the program);
// loaded once and kept for the process.
pD3DCompile compiler() {
    // The static initialiser runs once, even with several threads calling. A null result is kept
    // too, so a failed load is not tried again.
    static const pD3DCompile function = [] {
        HMODULE module =
            LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            return pD3DCompile{nullptr};
        }
        // A missing export yields null here, which compile() treats just like a missing DLL.
        return reinterpret_cast<pD3DCompile>(
            reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile")));
    }();
    return function;
}

// Compiles one entry point of kShaderSource for the given shader profile; create() calls it once
// for each stage.
Result<ComPtr<ID3DBlob>> compile(const char* entry, const char* target) {
    const pD3DCompile compile_function = compiler();
    if (compile_function == nullptr) {
        return hresult_error(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                             "d3dcompiler_47.dll is not available");
    }
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> errors;
    // IEEE strictness keeps the not-a-number test (value != value) from
    // being optimised away. The source keeps to what every HLSL compiler
    // takes (no ternaries, no isnan or isinf, no functions of our own:
    // wine's compiler has none of them).
    const HRESULT hr =
        compile_function(kShaderSource, std::strlen(kShaderSource), "hdr_to_sdr", nullptr, nullptr,
                         entry, target, D3DCOMPILE_IEEE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3,
                         0, code.GetAddressOf(), errors.GetAddressOf());
    if (FAILED(hr)) {
        std::string text = "the HDR conversion shader did not compile";
        if (errors && errors->GetBufferSize() > 0) {
            text += ": ";
            text.append(static_cast<const char*>(errors->GetBufferPointer()),
                        errors->GetBufferSize());
            // The compiler's text may end in a line break and its terminating null, both counted
            // in the buffer size. "abc\n\0" is cut back to "abc" so that the message stays on one
            // line.
            while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) {
                text.pop_back();
            }
        }
        return hresult_error(hr, text);
    }
    return code;
}

}  // namespace

// The target must be a texture of width by height that can be bound as a render target. Each early
// return drops the partly built pass, whose ComPtrs release what it had already made.
Result<HdrToSdrPass> HdrToSdrPass::create(ID3D11Device* device, ID3D11Texture2D* target, UINT width,
                                          UINT height, float scale) {
    HdrToSdrPass pass;
    pass.width_ = width;
    pass.height_ = height;

    auto vertex_code = compile("vs_main", "vs_4_0");
    if (!vertex_code) {
        return vertex_code.error();
    }
    auto pixel_code = compile("ps_main", "ps_4_0");
    if (!pixel_code) {
        return pixel_code.error();
    }
    HRESULT hr = device->CreateVertexShader((*vertex_code)->GetBufferPointer(),
                                            (*vertex_code)->GetBufferSize(), nullptr,
                                            pass.vertex_shader_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    hr =
        device->CreatePixelShader((*pixel_code)->GetBufferPointer(), (*pixel_code)->GetBufferSize(),
                                  nullptr, pass.pixel_shader_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }

    // Matches the shader's cbuffer: scale comes first and the three zeros fill `unused`. Together
    // they are 16 bytes, and a constant buffer's size must be a multiple of 16. The buffer is
    // immutable, so the scale cannot be altered later.
    const float constants[4] = {scale, 0, 0, 0};
    D3D11_BUFFER_DESC buffer{};
    buffer.ByteWidth = sizeof constants;
    buffer.Usage = D3D11_USAGE_IMMUTABLE;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = constants;
    hr = device->CreateBuffer(&buffer, &initial, pass.constants_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }

    // The pass's own copy of the desktop picture, which the shader samples. CopyResource() in
    // render() needs both textures to have the same size and compatible formats, so this has to
    // stay in step with the duplication's half-float frames.
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = width;
    texture.Height = height;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_DEFAULT;
    texture.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    hr = device->CreateTexture2D(&texture, nullptr, pass.frame_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    hr = device->CreateShaderResourceView(pass.frame_.Get(), nullptr,
                                          pass.frame_view_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    // The view keeps a reference to the target, so the texture lives at least as long as the pass.
    hr = device->CreateRenderTargetView(target, nullptr, pass.target_view_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    return pass;
}

// Expects a half-float frame of exactly the size given to create(). It sets the pipeline state it
// relies on at each call and leaves the shaders, constant buffer and viewport bound afterwards.
void HdrToSdrPass::render(ID3D11DeviceContext* context, ID3D11Texture2D* frame) {
    context->CopyResource(frame_.Get(), frame);
    D3D11_VIEWPORT viewport{};
    // With the viewport as large as the frame, each target pixel loads the texel at its own
    // coordinates, without scaling or filtering.
    viewport.Width = static_cast<float>(width_);
    viewport.Height = static_cast<float>(height_);
    viewport.MaxDepth = 1.0f;
    // No vertex buffer or layout is needed, as the vertex shader derives the corners from the
    // vertex number.
    context->IASetInputLayout(nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertex_shader_.Get(), nullptr, 0);
    // Colours brighter than white are divided by their largest component, which keeps the hue:
    // with a scale of 1, (2, 1, 0.5) becomes (1, 0.5, 0.25) before the sRGB encoding.
    context->PSSetShader(pixel_shader_.Get(), nullptr, 0);
    context->PSSetConstantBuffers(0, 1, constants_.GetAddressOf());
    context->PSSetShaderResources(0, 1, frame_view_.GetAddressOf());
    context->OMSetRenderTargets(1, target_view_.GetAddressOf(), nullptr);
    context->RSSetViewports(1, &viewport);
    // Vertices 0, 1 and 2 land on (-1, 1), (3, 1) and (-1, -3). That one triangle covers the whole
    // target, and the parts outside are clipped.
    context->Draw(3, 0);
    // Unbound again, so the target can be the video processor's input.
    ID3D11ShaderResourceView* no_view = nullptr;
    ID3D11RenderTargetView* no_target = nullptr;
    context->PSSetShaderResources(0, 1, &no_view);
    context->OMSetRenderTargets(1, &no_target, nullptr);
}

}  // namespace glintora::win
