// Encoder input samples over the capture's surfaces, under wine: the buffer
// carries its current length, and letting go of the last reference (as an
// encoder does once it has read the frame) is what frees the surface.
#include <gtest/gtest.h>

#include <windows.h>

#include <d3d11.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/transform.h"
#include "win/capture/dxgi_tracked_sample.h"
#include "win/capture/mf_transform.h"

namespace glintora {
namespace {

// Checks the flag every 5 ms for up to 5 seconds; the last load counts a flag set just as time ran
// out.
bool wait_for(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return flag.load();
}

TEST(TrackedSurfaceSample, TheSurfaceIsFreedOnlyWhenTheLastHolderLetsGo) {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                 D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr))) {
        GTEST_SKIP() << "no Direct3D 11 device here";
    }
    if (!win::tracked_samples_available()) {
        GTEST_SKIP() << "no MFCreateVideoSampleFromSurface here";
    }
    // COM and Media Foundation start only after the skips above, so a skipped run has nothing to
    // shut down.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = 64;
    texture.Height = 32;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_DEFAULT;
    texture.BindFlags = D3D11_BIND_RENDER_TARGET;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> surface;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&texture, nullptr, surface.GetAddressOf()));

    // Declared outside the block below because the callback holds a reference to it and may run
    // after the sample is gone. It records that the callback ran, not that the texture was
    // destroyed: surface still holds that.
    std::atomic<bool> freed{false};
    {
        auto sample = win::tracked_surface_sample(surface.Get(), [&] { freed = true; });
        ASSERT_TRUE(sample) << sample.message();
        auto* native = dynamic_cast<mf::MfSample*>(sample->get());
        ASSERT_NE(native, nullptr);
        EXPECT_EQ((*sample)->surface(), surface.Get());

        win::ComPtr<IMFMediaBuffer> buffer;
        ASSERT_HRESULT_SUCCEEDED(native->get()->GetBufferByIndex(0, buffer.put()));
        DWORD length = 0;
        ASSERT_HRESULT_SUCCEEDED(buffer->GetCurrentLength(&length));
        // 64 x 32 pixels at 4 bytes each is 8192 bytes. More is accepted, since rows may be
        // padded.
        EXPECT_GE(length, 64u * 32u * 4u);

        // An encoder still holding it: the surface stays taken.
        IMFSample* held = native->get();
        // This extra reference plays the encoder's part, so the reset below drops the test's own
        // hold but not the last one.
        held->AddRef();
        sample->reset();
        // Gives a callback that comes too early time to show itself before the flag is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(freed.load());
        held->Release();
    }
    // Waits instead of checking at once, as the callback may come from another thread. The block
    // has ended, so the buffer reference is gone too.
    EXPECT_TRUE(wait_for(freed));
    MFShutdown();
    CoUninitialize();
}

}  // namespace
}  // namespace glintora
