// The HDR conversion shader, compiled by the system's d3dcompiler_47.dll and
// run on wine's Direct3D, against the portable formula it transcribes: the
// same scRGB pixels must come out as the same 8-bit SDR values.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "capture/hdr_tone_map.h"
#include "win/capture/dxgi_hdr_to_sdr.h"

namespace glintora {
namespace {

using Microsoft::WRL::ComPtr;

// IEEE half precision of a float (normal values, 0, infinity, NaN).
std::uint16_t half_from_float(float value) {
    // NaN has to be caught first: it fails the magnitude comparisons below and would reach the
    // exponent arithmetic, where 255 - 127 + 15 = 143 does not fit in five bits. The result is a
    // quiet NaN without the sign.
    if (std::isnan(value)) {
        return 0x7E00;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // The sign moves from bit 31 to bit 15, so that each later return can simply OR it in.
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    // 65504 is the largest finite half; larger magnitudes become infinity of the same sign.
    if (std::isinf(value) || std::fabs(value) > 65504.0f) {
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    if (std::fabs(value) < 6.1035e-5f) {
        return sign;  // below the smallest normal half: zero is close enough here
    }
    // The exponent's bias changes from 127 to 15. For 2.5, which is 1.25 * 2^1, the stored 128
    // becomes 16, the mantissa bits become 256, and the half is 0x4000 | 0x100 = 0x4100.
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    // Dropping the low 13 mantissa bits truncates towards zero, so a half can be slightly smaller
    // in magnitude than its float.
    const std::uint32_t mantissa = (bits >> 13) & 0x3FF;
    return static_cast<std::uint16_t>(sign | (exponent << 10) | mantissa);
}

// Undoes half_from_float except for the precision lost there: 0x4100 has exponent 16 and mantissa
// 0.25, which gives 1.25 * 2 = 2.5.
float float_from_half(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const float mantissa = static_cast<float>(half & 0x3FF) / 1024.0f;
    const float sign = (half & 0x8000) != 0 ? -1.0f : 1.0f;
    // An all-ones exponent means infinity when the mantissa is zero and NaN otherwise.
    if (exponent == 0x1F) {
        return mantissa != 0 ? std::nanf("") : sign * std::numeric_limits<float>::infinity();
    }
    // Zero and subnormal halves have no implied leading 1 and share the fixed scale 2^-14.
    if (exponent == 0) {
        return sign * mantissa * std::ldexp(1.0f, -14);
    }
    return sign * (1.0f + mantissa) * std::ldexp(1.0f, exponent - 15);
}

TEST(HdrToSdrPass, TheShaderGivesWhatTheFormulaGives) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    const HRESULT created = D3D11CreateDevice(
        nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
        D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, context.GetAddressOf());
    if (FAILED(created)) {
        GTEST_SKIP() << "no Direct3D 11 device here";
    }

    // scRGB pixels: SDR greys at 200-nit white, highlights, wide gamut,
    // infinity and not-a-number.
    const float inf = std::numeric_limits<float>::infinity();
    // In scRGB 1.0 stands for 80 nits, so 2.5 is the 200-nit white and 12.5 is 1000 nits, five
    // times as bright.
    const std::vector<Rgb> pixels = {
        {0.0f, 0.0f, 0.0f},  {0.025f, 0.025f, 0.025f},    {0.535f, 0.535f, 0.535f},
        {2.5f, 2.5f, 2.5f},  {12.5f, 12.5f, 12.5f},       {12.5f, 0.0f, 0.0f},
        {10.0f, 5.0f, 0.0f}, {-0.25f, 2.5f, -0.1f},       {1.0f, 0.5f, 0.25f},
        {inf, 2.5f, 0.0f},   {std::nanf(""), 2.5f, 0.0f},
    };
    // Each colour becomes one texel of a texture one row high, so index i means the same pixel in
    // the input list, the halves and the readback.
    const UINT width = static_cast<UINT>(pixels.size());
    const float scale = scrgb_scale(200.0f);

    std::vector<std::uint16_t> halves;
    for (const Rgb& pixel : pixels) {
        for (float component : {pixel.r, pixel.g, pixel.b, 1.0f}) {
            halves.push_back(half_from_float(component));
        }
    }
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = width;
    texture.Height = 1;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_DEFAULT;
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = halves.data();
    // Four components of two bytes make 8 bytes a texel.
    initial.SysMemPitch = width * 8;
    ComPtr<ID3D11Texture2D> frame;
    // The frame is created without bind flags, so no shader resource view can be made of it
    // directly; the pass has to cope with such a frame.
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&texture, &initial, frame.GetAddressOf()));

    // The same description is altered step by step for the next two textures. Size and sample
    // count stay as they are, and target and readback share a format, as CopyResource needs.
    texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    texture.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> target;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&texture, nullptr, target.GetAddressOf()));
    // A staging texture may not have bind flags, so the target's must be cleared before creation.
    texture.BindFlags = 0;
    texture.Usage = D3D11_USAGE_STAGING;
    texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> readback;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&texture, nullptr, readback.GetAddressOf()));

    auto pass = win::HdrToSdrPass::create(device.Get(), target.Get(), width, 1, scale);
    ASSERT_TRUE(pass) << pass.message();
    pass->render(context.Get(), frame.Get());
    // The render target cannot be mapped by the CPU, so its contents go through the staging copy;
    // Map then waits until the GPU has finished.
    context->CopyResource(readback.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_HRESULT_SUCCEEDED(context->Map(readback.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    const auto* bgra = static_cast<const std::uint8_t*>(mapped.pData);
    for (UINT i = 0; i < width; ++i) {
        // The formula on the values the texture really holds (halves).
        const Rgb stored{float_from_half(halves[i * 4]), float_from_half(halves[i * 4 + 1]),
                         float_from_half(halves[i * 4 + 2])};
        const Rgb expected = sdr_from_scrgb(stored, scale);
        // Rounds to the nearest 8-bit step. The colour checks below allow a difference of 1 for
        // rounding in the shader, while alpha must match exactly.
        auto byte = [](float value) { return static_cast<int>(std::lround(value * 255.0f)); };
        EXPECT_NEAR(bgra[i * 4 + 2], byte(expected.r), 1) << "pixel " << i << " red";
        EXPECT_NEAR(bgra[i * 4 + 1], byte(expected.g), 1) << "pixel " << i << " green";
        EXPECT_NEAR(bgra[i * 4 + 0], byte(expected.b), 1) << "pixel " << i << " blue";
        EXPECT_EQ(bgra[i * 4 + 3], 255) << "pixel " << i << " alpha";
    }
    context->Unmap(readback.Get(), 0);
}

}  // namespace
}  // namespace glintora
