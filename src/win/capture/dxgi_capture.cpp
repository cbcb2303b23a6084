// Desktop capture on Windows: DXGI desktop duplication of one output on a
// Direct3D 11 device created on that output's adapter, and the device's
// video processor for the BGRA to NV12 (BT.709, limited range) conversion,
// scaling and rotation into a pool of surfaces the encoder reads. An HDR
// output is duplicated as scRGB and brought to SDR by a shader first.
#include <d3d11.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "capture/hdr_tone_map.h"
#include "capture/monitor_rotation.h"
#include "capture/surface_pool.h"
#include "capture/transform.h"
#include "win/base/com_apartment.h"
#include "win/capture/d3d11_video_processor.h"
#include "win/capture/dxgi_hdr_to_sdr.h"
#include "win/capture/dxgi_hresult.h"
#include "win/capture/dxgi_outputs.h"
#include "win/capture/dxgi_sdr_white_level.h"
#include "win/capture/dxgi_tracked_sample.h"

namespace glintora {
namespace {

using Microsoft::WRL::ComPtr;
using win::hresult_error;
using win::video_processor_content;
using win::video_processor_rotates;

// Surfaces the pool starts with, and how many an encoder may hold at most
// before frames are dropped.
constexpr std::size_t kInitialSurfaces = 6;
constexpr std::size_t kMostSurfaces = 16;

MonitorRotation rotation_of(DXGI_MODE_ROTATION rotation) {
    switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
            return MonitorRotation::Rotate90;
        case DXGI_MODE_ROTATION_ROTATE180:
            return MonitorRotation::Rotate180;
        case DXGI_MODE_ROTATION_ROTATE270:
            return MonitorRotation::Rotate270;
        default:
            return MonitorRotation::Identity;
    }
}

// The video processor turns the stream clockwise by as much as the desktop
// is turned from the panel, which is how the duplication hands it out.
D3D11_VIDEO_PROCESSOR_ROTATION processor_rotation(MonitorRotation rotation) {
    switch (rotation) {
        case MonitorRotation::Rotate90:
            return D3D11_VIDEO_PROCESSOR_ROTATION_90;
        case MonitorRotation::Rotate180:
            return D3D11_VIDEO_PROCESSOR_ROTATION_180;
        case MonitorRotation::Rotate270:
            return D3D11_VIDEO_PROCESSOR_ROTATION_270;
        case MonitorRotation::Identity:
            break;
    }
    return D3D11_VIDEO_PROCESSOR_ROTATION_IDENTITY;
}

// A surface handed out in turn where samples cannot be tracked; the sample
// keeps the texture alive while the encoder holds it.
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
    Status duplicate(bool scrgb);
    bool can_rotate() const;
    Status create_staging();
    Status add_surface();
    Result<std::unique_ptr<Sample>> tracked_sample(std::size_t index);

    // Declared in creation order; released in reverse.
    ComPtr<IDXGIAdapter1> adapter_;
    ComPtr<IDXGIOutput> output_;
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<IDXGIOutputDuplication> duplication_;
    // The duplication's own picture size (the panel's orientation) and the
    // size the desktop is seen and recorded at.
    std::uint32_t mode_width_ = 0;
    std::uint32_t mode_height_ = 0;
    MonitorRotation rotation_ = MonitorRotation::Identity;
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool have_image_ = false;
    ComPtr<ID3D11Texture2D> capture_;       // the held picture, BGRA
    std::optional<win::HdrToSdrPass> hdr_;  // for an scRGB duplication
    ComPtr<ID3D11VideoDevice> video_device_;
    ComPtr<ID3D11VideoContext> video_context_;
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
    ComPtr<ID3D11VideoProcessor> processor_;
    ComPtr<ID3D11VideoProcessorInputView> input_view_;
    std::shared_ptr<SurfacePool> pool_;
    std::vector<ComPtr<ID3D11Texture2D>> surfaces_;
    std::vector<ComPtr<ID3D11VideoProcessorOutputView>> surface_views_;
    bool tracked_ = false;  // the encoder's releases are seen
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
    if (auto status = duplicate(true); !status) {
        return status;
    }

    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = mode_width_;
    texture.Height = mode_height_;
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

    DXGI_OUTDUPL_DESC description{};
    duplication_->GetDesc(&description);
    if (description.ModeDesc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        // scRGB. Relative to the SDR white level on an HDR output; on an SDR
        // one 1.0 is already its white.
        float scale = 1.0f;
        ComPtr<IDXGIOutput6> output6;
        DXGI_OUTPUT_DESC1 output_description{};
        if (SUCCEEDED(output_.As(&output6)) && SUCCEEDED(output6->GetDesc1(&output_description)) &&
            output_description.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020) {
            const std::uint32_t level = win::sdr_white_level(output_description.DeviceName);
            const float white = sdr_white_nits(level);
            scale = scrgb_scale(white);
            log_line("video: HDR output, SDR white " + std::to_string(static_cast<int>(white)) +
                     " nits" + (level == 0 ? " (not reported; the reference level)" : ""));
        }
        auto pass = win::HdrToSdrPass::create(device_.Get(), capture_.Get(), mode_width_,
                                              mode_height_, scale);
        if (pass) {
            hdr_ = std::move(*pass);
        } else {
            // Still a recording, in the 8-bit picture of before.
            log_line("video: " + pass.message() + "; duplicating the output as 8-bit BGRA");
            duplication_.Reset();
            if (auto status = duplicate(false); !status) {
                return status;
            }
        }
    }
    return {};
}

// DuplicateOutput1 (Windows 10 1703 on) is asked for scRGB first (`scrgb`),
// so an HDR desktop keeps its highlights; where it is missing or refuses,
// the older DuplicateOutput hands out 8-bit BGRA as before.
Status DxgiDuplication::duplicate(bool scrgb) {
    ComPtr<IDXGIOutput5> output5;
    if (scrgb && SUCCEEDED(output_.As(&output5))) {
        const DXGI_FORMAT formats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};
        const HRESULT hr = output5->DuplicateOutput1(device_.Get(), 0, 2, formats,
                                                     duplication_.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            duplication_.Reset();
        }
    }
    if (!duplication_) {
        ComPtr<IDXGIOutput1> output1;
        HRESULT hr = output_.As(&output1);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        hr = output1->DuplicateOutput(device_.Get(), duplication_.GetAddressOf());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
    }
    DXGI_OUTDUPL_DESC description{};
    duplication_->GetDesc(&description);
    mode_width_ = description.ModeDesc.Width;
    mode_height_ = description.ModeDesc.Height;
    rotation_ = rotation_of(description.Rotation);
    if (rotation_ != MonitorRotation::Identity && !can_rotate()) {
        log_line(
            "video: the GPU's video processor cannot rotate; the rotated monitor is "
            "recorded as its panel sends it");
        rotation_ = MonitorRotation::Identity;
    }
    const OutputSize seen = rotated_size(mode_width_, mode_height_, rotation_);
    source_width_ = seen.width;
    source_height_ = seen.height;
    return {};
}

// Asked of a processor for the mode's own size: rotation is a feature of
// the device's video processor, not of one output size.
bool DxgiDuplication::can_rotate() const {
    ComPtr<ID3D11VideoDevice> video_device;
    if (FAILED(device_.As(&video_device))) {
        return false;
    }
    return video_processor_rotates(
        *video_device.Get(),
        video_processor_content(mode_width_, mode_height_, mode_height_, mode_width_, 60,
                                D3D11_VIDEO_USAGE_OPTIMAL_SPEED));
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
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content = video_processor_content(
        mode_width_, mode_height_, width, height, fps, D3D11_VIDEO_USAGE_OPTIMAL_SPEED);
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
    if (rotation_ != MonitorRotation::Identity) {
        video_context_->VideoProcessorSetStreamRotation(processor_.Get(), 0, TRUE,
                                                        processor_rotation(rotation_));
    }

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
    // Without tracked samples (an older system) the pool cannot learn when
    // the encoder lets go: the fixed set is then used in turn, as encoders
    // that hold fewer inputs than it allow.
    tracked_ = win::tracked_samples_available();
    if (!tracked_) {
        log_line("video: encoder input surfaces are reused in turn (no tracked samples)");
    }
    pool_ = std::make_shared<SurfacePool>(kInitialSurfaces,
                                          tracked_ ? kMostSurfaces : kInitialSurfaces);
    for (std::size_t i = 0; i < kInitialSurfaces; ++i) {
        if (auto status = add_surface(); !status) {
            return status;
        }
    }
    return {};
}

namespace {

// One NV12 picture of the output's size; callers set its use.
D3D11_TEXTURE2D_DESC nv12_texture(UINT width, UINT height) {
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = width;
    texture.Height = height;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_NV12;
    texture.SampleDesc.Count = 1;
    return texture;
}

}  // namespace

Status DxgiDuplication::add_surface() {
    D3D11_TEXTURE2D_DESC texture = nv12_texture(width_, height_);
    texture.Usage = D3D11_USAGE_DEFAULT;
    texture.BindFlags = D3D11_BIND_RENDER_TARGET;
    ComPtr<ID3D11Texture2D> surface;
    HRESULT hr = device_->CreateTexture2D(&texture, nullptr, surface.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output{};
    output.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    output.Texture2D.MipSlice = 0;
    ComPtr<ID3D11VideoProcessorOutputView> view;
    hr = video_device_->CreateVideoProcessorOutputView(surface.Get(), enumerator_.Get(), &output,
                                                       view.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    surfaces_.push_back(std::move(surface));
    surface_views_.push_back(std::move(view));
    return {};
}

Status DxgiDuplication::create_staging() {
    D3D11_TEXTURE2D_DESC texture = nv12_texture(width_, height_);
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
    // A LastPresentTime of 0 is a pointer-only update: the picture is the
    // one already held (the very first frame is taken whatever it says).
    const bool new_picture = info.LastPresentTime.QuadPart != 0 || !have_image_;
    if (resource && new_picture) {
        ComPtr<ID3D11Texture2D> texture;
        hr = resource.As(&texture);
        if (FAILED(hr)) {
            duplication_->ReleaseFrame();
            return hresult_error(hr);
        }
        D3D11_TEXTURE2D_DESC frame{};
        texture->GetDesc(&frame);
        if (frame.Width != mode_width_ || frame.Height != mode_height_) {
            // The mode changed under the duplication: build it again.
            duplication_->ReleaseFrame();
            return AcquireOutcome::AccessLost;
        }
        if (hdr_) {
            hdr_->render(context_.Get(), texture.Get());
        } else {
            context_->CopyResource(capture_.Get(), texture.Get());
        }
        have_image_ = true;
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

// The pool's surface goes back when the encoder releases the sample (the
// pool outlives this duplication if the encoder holds on longer).
Result<std::unique_ptr<Sample>> DxgiDuplication::tracked_sample(std::size_t index) {
    return win::tracked_surface_sample(surfaces_[index].Get(),
                                       [pool = pool_, index] { pool->release(index); });
}

Result<std::unique_ptr<Sample>> DxgiDuplication::convert(std::uint64_t frame_index, bool gpu) {
    std::size_t k = 0;
    if (tracked_) {
        const auto lease = pool_->acquire();
        if (!lease) {
            return std::unique_ptr<Sample>();  // the encoder holds every surface
        }
        if (lease->added) {
            if (auto status = add_surface(); !status) {
                pool_->release(lease->index);
                return status.error();
            }
        }
        k = lease->index;
    } else {
        k = static_cast<std::size_t>(frame_index % surfaces_.size());
    }
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input_view_.Get();
    HRESULT hr =
        video_context_->VideoProcessorBlt(processor_.Get(), surface_views_[k].Get(), 0, 1, &stream);
    if (FAILED(hr)) {
        if (tracked_) {
            pool_->release(k);
        }
        return hresult_error(hr);
    }
    if (gpu) {
        if (!tracked_) {
            return std::unique_ptr<Sample>(std::make_unique<TextureSample>(surfaces_[k]));
        }
        return tracked_sample(k);
    }
    // CPU copy path: read the surface back and pack its rows; the surface
    // is free again at once.
    struct GiveBack {
        SurfacePool* pool;
        std::size_t index;
        bool tracked;
        ~GiveBack() {
            if (tracked) {
                pool->release(index);
            }
        }
    } give_back{pool_.get(), k, tracked_};
    if (!staging_) {
        if (auto status = create_staging(); !status) {
            return status.error();
        }
    }
    context_->CopyResource(staging_.Get(), surfaces_[k].Get());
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
    DxgiCapture() = default;

    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t monitor) override {
        auto duplication = std::make_unique<DxgiDuplication>();
        if (auto status = duplication->open(monitor); !status) {
            return status.error();
        }
        return std::unique_ptr<DesktopDuplication>(std::move(duplication));
    }

  private:
    // The capture thread's COM apartment, for as long as this object lives.
    win::MtaGuard apartment_;
};

}  // namespace

std::unique_ptr<DesktopCapture> create_desktop_capture() {
    return std::make_unique<DxgiCapture>();
}

}  // namespace glintora
