// Desktop capture on Windows: DXGI desktop duplication of one output on a
// Direct3D 11 device created on that output's adapter, and the device's
// video processor for the BGRA to NV12 (BT.709, limited range) conversion
// and scaling into a ring of six surfaces.
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "capture/transform.h"
#include "win/capture/dxgi_hresult.h"
#include "win/capture/dxgi_outputs.h"

namespace glintora {
namespace {

using Microsoft::WRL::ComPtr;
using win::hresult_error;

constexpr std::size_t kRingSize = 6;

// One NV12 surface of the ring handed to an encoder that reads Direct3D
// textures; the sample keeps the texture alive while the encoder holds it.
class TextureSample final : public Sample {
  public:
    explicit TextureSample(ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {}
    std::optional<std::int64_t> time() const override { return time_; }
    void set_time(std::int64_t hns) override { time_ = hns; }
    std::optional<std::int64_t> duration() const override { return duration_; }
    void set_duration(std::int64_t hns) override { duration_ = hns; }
    std::optional<bool> clean_point() const override { return clean_point_; }
    void set_clean_point(bool clean) override { clean_point_ = clean; }
    Status copy_bytes(std::vector<std::uint8_t>&) const override {
        return Error{"a GPU surface cannot be read as bytes"};
    }
    void* surface() const override { return texture_.Get(); }

  private:
    ComPtr<ID3D11Texture2D> texture_;
    std::optional<std::int64_t> time_;
    std::optional<std::int64_t> duration_;
    std::optional<bool> clean_point_;
};

class DxgiDuplication final : public DesktopDuplication {
  public:
    Status open(std::uint64_t monitor);

    std::uint32_t source_width() const override { return source_width_; }
    std::uint32_t source_height() const override { return source_height_; }
    Status prepare_output(std::uint32_t width, std::uint32_t height, std::uint32_t fps) override;
    Result<AcquireOutcome> acquire(int timeout_ms) override;
    Result<std::unique_ptr<Sample>> convert(std::uint64_t frame_index, bool gpu) override;
    void* device() const override { return device_.Get(); }
    void* adapter() const override { return adapter_.Get(); }

  private:
    Status create_staging();

    // Declared in creation order; released in reverse.
    ComPtr<IDXGIAdapter1> adapter_;
    ComPtr<IDXGIOutput> output_;
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<IDXGIOutputDuplication> duplication_;
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    ComPtr<ID3D11Texture2D> capture_;
    ComPtr<ID3D11VideoDevice> video_device_;
    ComPtr<ID3D11VideoContext> video_context_;
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
    ComPtr<ID3D11VideoProcessor> processor_;
    ComPtr<ID3D11VideoProcessorInputView> input_view_;
    std::array<ComPtr<ID3D11Texture2D>, kRingSize> ring_;
    std::array<ComPtr<ID3D11VideoProcessorOutputView>, kRingSize> ring_views_;
    ComPtr<ID3D11Texture2D> staging_;
};

Status DxgiDuplication::open(std::uint64_t monitor) {
    auto outputs = win::list_dxgi_outputs();
    if (!outputs) {
        return outputs.error();
    }
    const auto* chosen = choose_monitor(*outputs, monitor);
    if (chosen == nullptr) {
        return hresult_error(static_cast<HRESULT>(kNoMonitorsCode), kNoMonitorsMessage);
    }
    adapter_ = chosen->output.adapter;
    output_ = chosen->output.output;

    HRESULT hr = D3D11CreateDevice(
        adapter_.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
        D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, nullptr, 0,
        D3D11_SDK_VERSION, device_.GetAddressOf(), nullptr, context_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    // The encoder uses the device from its own threads.
    ComPtr<ID3D10Multithread> multithread;
    if (SUCCEEDED(device_.As(&multithread))) {
        multithread->SetMultithreadProtected(TRUE);
    }

    ComPtr<IDXGIOutput1> output1;
    hr = output_.As(&output1);
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    hr = output1->DuplicateOutput(device_.Get(), duplication_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    DXGI_OUTDUPL_DESC description{};
    duplication_->GetDesc(&description);
    source_width_ = description.ModeDesc.Width;
    source_height_ = description.ModeDesc.Height;

    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = source_width_;
    texture.Height = source_height_;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_DEFAULT;
    texture.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    hr = device_->CreateTexture2D(&texture, nullptr, capture_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    return {};
}

Status DxgiDuplication::prepare_output(std::uint32_t width, std::uint32_t height,
                                       std::uint32_t fps) {
    width_ = width;
    height_ = height;
    HRESULT hr = device_.As(&video_device_);
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    hr = context_.As(&video_context_);
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    content.InputFrameRate = {fps, 1};
    content.InputWidth = source_width_;
    content.InputHeight = source_height_;
    content.OutputFrameRate = {fps, 1};
    content.OutputWidth = width;
    content.OutputHeight = height;
    content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_SPEED;
    hr = video_device_->CreateVideoProcessorEnumerator(&content, enumerator_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    hr = video_device_->CreateVideoProcessor(enumerator_.Get(), 0, processor_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    // Full-range RGB in; BT.709 limited-range YCbCr out.
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE input_space{};
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE output_space{};
    output_space.YCbCr_Matrix = 1;
    output_space.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
    video_context_->VideoProcessorSetStreamColorSpace(processor_.Get(), 0, &input_space);
    video_context_->VideoProcessorSetOutputColorSpace(processor_.Get(), &output_space);
    video_context_->VideoProcessorSetStreamFrameFormat(processor_.Get(), 0,
                                                       D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    video_context_->VideoProcessorSetStreamAutoProcessingMode(processor_.Get(), 0, FALSE);

    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input{};
    input.FourCC = 0;
    input.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    input.Texture2D.MipSlice = 0;
    input.Texture2D.ArraySlice = 0;
    hr = video_device_->CreateVideoProcessorInputView(capture_.Get(), enumerator_.Get(), &input,
                                                      input_view_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = width;
    texture.Height = height;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_NV12;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_DEFAULT;
    texture.BindFlags = D3D11_BIND_RENDER_TARGET;
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output{};
    output.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    output.Texture2D.MipSlice = 0;
    for (std::size_t i = 0; i < kRingSize; ++i) {
        hr = device_->CreateTexture2D(&texture, nullptr, ring_[i].GetAddressOf());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        hr = video_device_->CreateVideoProcessorOutputView(ring_[i].Get(), enumerator_.Get(),
                                                           &output, ring_views_[i].GetAddressOf());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
    }
    return {};
}

Status DxgiDuplication::create_staging() {
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = width_;
    texture.Height = height_;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_NV12;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_STAGING;
    texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    const HRESULT hr = device_->CreateTexture2D(&texture, nullptr, staging_.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    return {};
}

Result<AcquireOutcome> DxgiDuplication::acquire(int timeout_ms) {
    DXGI_OUTDUPL_FRAME_INFO info{};
    ComPtr<IDXGIResource> resource;
    HRESULT hr = duplication_->AcquireNextFrame(static_cast<UINT>(timeout_ms), &info,
                                                resource.GetAddressOf());
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        return AcquireOutcome::NoChange;
    }
    if (hr == DXGI_ERROR_ACCESS_LOST) {
        return AcquireOutcome::AccessLost;
    }
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    AcquireOutcome outcome = AcquireOutcome::NoChange;
    if (resource) {
        ComPtr<ID3D11Texture2D> texture;
        hr = resource.As(&texture);
        if (FAILED(hr)) {
            duplication_->ReleaseFrame();
            return hresult_error(hr);
        }
        context_->CopyResource(capture_.Get(), texture.Get());
        outcome = AcquireOutcome::NewImage;
    }
    hr = duplication_->ReleaseFrame();
    if (hr == DXGI_ERROR_ACCESS_LOST) {
        return AcquireOutcome::AccessLost;
    }
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    return outcome;
}

Result<std::unique_ptr<Sample>> DxgiDuplication::convert(std::uint64_t frame_index, bool gpu) {
    const std::size_t k = static_cast<std::size_t>(frame_index % kRingSize);
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input_view_.Get();
    HRESULT hr =
        video_context_->VideoProcessorBlt(processor_.Get(), ring_views_[k].Get(), 0, 1, &stream);
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    if (gpu) {
        return std::unique_ptr<Sample>(std::make_unique<TextureSample>(ring_[k]));
    }
    // CPU copy path: read the surface back and pack its rows.
    if (!staging_) {
        if (auto status = create_staging(); !status) {
            return status.error();
        }
    }
    context_->CopyResource(staging_.Get(), ring_[k].Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    auto sample = std::make_unique<MemorySample>();
    auto& bytes = sample->bytes();
    bytes.resize(std::size_t{width_} * height_ * 3 / 2);
    const auto* source = static_cast<const std::uint8_t*>(mapped.pData);
    const std::size_t rows = height_ + height_ / 2;
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(bytes.data() + row * width_, source + row * mapped.RowPitch, width_);
    }
    context_->Unmap(staging_.Get(), 0);
    return std::unique_ptr<Sample>(std::move(sample));
}

class DxgiCapture final : public DesktopCapture {
  public:
    // The capture thread's COM apartment, for as long as this object lives.
    DxgiCapture() : com_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~DxgiCapture() override {
        if (com_) {
            CoUninitialize();
        }
    }
    DxgiCapture(const DxgiCapture&) = delete;
    DxgiCapture& operator=(const DxgiCapture&) = delete;

    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t monitor) override {
        auto duplication = std::make_unique<DxgiDuplication>();
        if (auto status = duplication->open(monitor); !status) {
            return status.error();
        }
        return std::unique_ptr<DesktopDuplication>(std::move(duplication));
    }

  private:
    bool com_;
};

}  // namespace

std::unique_ptr<DesktopCapture> create_desktop_capture() {
    return std::make_unique<DxgiCapture>();
}

}  // namespace glintora
