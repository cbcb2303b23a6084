// The Windows side of an export: a Direct3D 11 device of its own with
// multithread protection, the adapter's Media Foundation decoders, and the
// conversion chain: a first video processor from each decoded NV12 frame
// (cropped) into a BGRA composition texture, a second from that texture
// into a ring of 16 NV12 encoder inputs, with a staging copy for encoders
// that do not read Direct3D surfaces and an upload texture for decoders
// that hand out frames in system memory. A turned clip is turned upright by
// the first processor (its stream rotation) where the device's video
// processor can rotate, else by the portable turn on the frame in memory
// before the first processor.
#include <d3d11.h>
#include <dxgi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "export/export_media.h"
#include "export/export_plan.h"
#include "media/picture_turn.h"
#include "win/base/com_apartment.h"
#include "win/capture/d3d11_video_processor.h"
#include "win/capture/encoders.h"
#include "win/capture/mf_transform.h"
#include "win/export/decoders.h"

namespace glintora {
namespace {

using win::ComPtr;
using win::hresult_error;
using win::video_processor_content;
using win::video_processor_rotates;

// The BGRA flag goes with the B8G8R8A8 composition texture, and the video flag with the video
// device and context that open_device queries for.
constexpr UINT kDeviceFlags = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
// 0x20 for BGRA support and 0x800 for video support give 0x820.
static_assert(kDeviceFlags == 0x820);
// Conversion n writes slot n % 16: the conversions numbered 0 to 15 fill the ring once, and number
// 16 writes slot 0 again.
constexpr std::size_t kRingSize = 16;

// D3D11_VIDEO_PROCESSOR_COLOR_SPACE as its bit field value: YCbCr with the
// BT.709 matrix and the 16-235 range (0x14), or full-range RGB (0).
D3D11_VIDEO_PROCESSOR_COLOR_SPACE bt709_limited() {
    // Starting from zero leaves the usage bit at playback. The matrix bit adds 0x04 and the
    // nominal range 0x10, which gives the 0x14 above.
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE space{};
    space.YCbCr_Matrix = 1;
    space.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
    return space;
}
D3D11_VIDEO_PROCESSOR_COLOR_SPACE rgb_full() {
    // With every bit zero the RGB range field means 0-255, so the composition keeps full-range
    // values between the two processors.
    return D3D11_VIDEO_PROCESSOR_COLOR_SPACE{};
}

// Interfaces that all belong to one Direct3D device. The video context is the same immediate
// context as `context` seen through another interface, so blits, copies and maps share one command
// order.
struct Device {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGIAdapter> adapter;
    ComPtr<IMFDXGIDeviceManager> manager;
    ComPtr<ID3D11VideoDevice> video_device;
    ComPtr<ID3D11VideoContext> video_context;
};

// A video processor with its enumerator, for one input and output size.
struct Processor {
    // Kept beside the processor because input and output views are created against an enumerator.
    // Views made for one Processor have to be made again when it is replaced.
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
    ComPtr<ID3D11VideoProcessor> processor;
    // The input size the processor was made for. compose() compares it with each frame's texture
    // size to tell when a new processor is needed.
    UINT input_width = 0;
    UINT input_height = 0;
};

// Builds a processor for progressive frames on stream 0 with its colour spaces already set.
// Rotation and rectangles are left to the caller, so a processor that replaces another needs them
// set again.
Result<Processor> create_processor(const Device& d, UINT in_w, UINT in_h, UINT out_w, UINT out_h,
                                   const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& input_space,
                                   const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& output_space) {
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content =
        video_processor_content(in_w, in_h, out_w, out_h, 60, D3D11_VIDEO_USAGE_OPTIMAL_QUALITY);
    Processor made;
    made.input_width = in_w;
    made.input_height = in_h;
    HRESULT hr = d.video_device->CreateVideoProcessorEnumerator(&content, made.enumerator.put());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    hr = d.video_device->CreateVideoProcessor(made.enumerator.get(), 0, made.processor.put());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    d.video_context->VideoProcessorSetStreamColorSpace(made.processor.get(), 0, &input_space);
    d.video_context->VideoProcessorSetOutputColorSpace(made.processor.get(), &output_space);
    d.video_context->VideoProcessorSetStreamFrameFormat(made.processor.get(), 0,
                                                        D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    // Turns off the driver's automatic picture enhancement, so the blit does only the colour
    // conversion, scaling and turning asked of it.
    d.video_context->VideoProcessorSetStreamAutoProcessingMode(made.processor.get(), 0, FALSE);
    return made;
}

// Maps the clip's rotation in degrees to the processor's clockwise rotation. 0 and every value
// other than 90, 180 and 270 give identity.
D3D11_VIDEO_PROCESSOR_ROTATION processor_rotation(std::uint16_t rotation) {
    switch (rotation) {
        case 90:
            return D3D11_VIDEO_PROCESSOR_ROTATION_90;
        case 180:
            return D3D11_VIDEO_PROCESSOR_ROTATION_180;
        case 270:
            return D3D11_VIDEO_PROCESSOR_ROTATION_270;
        default:
            return D3D11_VIDEO_PROCESSOR_ROTATION_IDENTITY;
    }
}

// Asked for the clip's size turned into the output's.
bool can_rotate(const Device& d, UINT in_w, UINT in_h, UINT out_w, UINT out_h) {
    // The content description has the same rate and usage as the one in create_processor, so the
    // question is put for the kind of processor compose() will make.
    return video_processor_rotates(
        *d.video_device.get(),
        video_processor_content(in_w, in_h, out_w, out_h, 60, D3D11_VIDEO_USAGE_OPTIMAL_QUALITY));
}

// Makes a texture with a single mip level, a single array slice and no initial content, so its one
// subresource has index 0, the index the copies, maps and updates below use.
Result<ComPtr<ID3D11Texture2D>> create_texture(ID3D11Device* device, UINT width, UINT height,
                                               DXGI_FORMAT format, D3D11_USAGE usage, UINT bind,
                                               UINT cpu_access) {
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = width;
    texture.Height = height;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = format;
    texture.SampleDesc.Count = 1;
    texture.Usage = usage;
    texture.BindFlags = bind;
    texture.CPUAccessFlags = cpu_access;
    ComPtr<ID3D11Texture2D> made;
    if (HRESULT hr = device->CreateTexture2D(&texture, nullptr, made.put()); FAILED(hr)) {
        return hresult_error(hr);
    }
    return made;
}

// Call create() once, and convert() only after it succeeded. convert() gets the frame as a
// texture, by way of upload() or a turn in memory where needed, has compose() draw it into the
// composition, and blits that into the next ring slot. The textures and byte buffers are kept
// between frames, so calls must not overlap.
class D3DConverter final : public FrameConverter {
  public:
    D3DConverter(const Device& device, const ConversionPlan& plan, bool encoder_gpu)
        : d_(device), plan_(plan), gpu_(encoder_gpu) {}

    // The composition, the ring and the staging texture are at the output
    // size: a size target's scaling happens in the first processor's blit.
    Status create() {
        const UINT w = plan_.output_width();
        const UINT h = plan_.output_height();
        // Render target because the first processor writes it through an output view. The second
        // processor then reads the same texture through composition_input_.
        auto composition =
            create_texture(d_.device.get(), w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0);
        if (!composition) {
            return composition.error();
        }
        composition_ = *composition;
        // Input and output have the same size, so this processor only turns full-range RGB into
        // limited-range BT.709 NV12. All scaling is done before it.
        auto second = create_processor(d_, w, h, w, h, rgb_full(), bt709_limited());
        if (!second) {
            return second.error();
        }
        second_ = std::move(*second);
        // The zeroed fields select mip 0 of slice 0 and the texture's own format. The composition
        // texture is never replaced, so this one view serves every frame.
        D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input{};
        input.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
        HRESULT hr = d_.video_device->CreateVideoProcessorInputView(
            composition_.get(), second_.enumerator.get(), &input, composition_input_.put());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output{};
        output.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
        for (std::size_t i = 0; i < kRingSize; ++i) {
            auto texture = create_texture(d_.device.get(), w, h, DXGI_FORMAT_NV12,
                                          D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0);
            if (!texture) {
                return texture.error();
            }
            ring_[i] = *texture;
            // Each slot gets its view up front, so convert() only has to pick an index. The views
            // belong to second_'s enumerator, which also stays the same for the converter's life.
            hr = d_.video_device->CreateVideoProcessorOutputView(
                ring_[i].get(), second_.enumerator.get(), &output, ring_views_[i].put());
            if (FAILED(hr)) {
                return hresult_error(hr);
            }
        }
        // read_back() needs this texture, and convert() calls it exactly when gpu_ is false.
        if (!gpu_) {
            auto staging = create_texture(d_.device.get(), w, h, DXGI_FORMAT_NV12,
                                          D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
            if (!staging) {
                return staging.error();
            }
            staging_ = *staging;
        }
        // Settled once for the whole clip. An unturned clip keeps false, so neither the processor
        // nor the memory path turns it. For a turned clip exactly one of the two does, since
        // compose() sets the processor's rotation only when this is false.
        if (plan_.rotation != 0) {
            turn_in_memory_ = !can_rotate(d_, plan_.source_width, plan_.source_height, w, h);
        }
        return {};
    }

    Result<SamplePtr> convert(Sample& decoded) override {
        auto* native = dynamic_cast<mf::MfSample*>(&decoded);
        if (native == nullptr) {
            return Error{"the decoder's frame is not a Media Foundation sample"};
        }
        ComPtr<IMFMediaBuffer> buffer;
        // Only the first buffer of the sample is read.
        HRESULT hr = native->get()->GetBufferByIndex(0, buffer.put());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        ComPtr<ID3D11Texture2D> frame;
        UINT subresource = 0;
        // The frame's kind is found per buffer by asking for the DXGI interface. A decoder's
        // surface may be one slice of a texture array, so its subresource index has to travel with
        // the texture.
        if (auto dxgi = buffer.as<IMFDXGIBuffer>()) {
            hr = dxgi->GetResource(__uuidof(ID3D11Texture2D), frame.put_void());
            if (SUCCEEDED(hr)) {
                hr = dxgi->GetSubresourceIndex(&subresource);
            }
            if (FAILED(hr)) {
                return hresult_error(hr);
            }
        } else if (!turn_in_memory_) {
            // With a turn in memory this upload is skipped and `frame` stays null, which is how
            // the next step knows to lock the buffer and turn it directly.
            auto uploaded = upload(buffer.get());
            if (!uploaded) {
                return uploaded.error();
            }
            frame = *uploaded;
        }
        if (turn_in_memory_) {
            auto turned =
                frame ? turn_surface(frame.get(), subresource) : turn_memory(buffer.get());
            if (!turned) {
                return turned.error();
            }
            frame = *turned;
            // The turned picture lies in a texture of its own with a single slice, so the
            // decoder's slice index no longer applies.
            subresource = 0;
        }
        if (auto status = compose(frame.get(), subresource); !status) {
            return status.error();
        }
        // The counter moves on before the blit, so a failed blit also uses up its slot. 16 divides
        // the range of size_t, so the sequence of slots would stay unbroken even if the counter
        // wrapped.
        const std::size_t k = next_++ % kRingSize;
        D3D11_VIDEO_PROCESSOR_STREAM stream{};
        stream.Enable = TRUE;
        stream.pInputSurface = composition_input_.get();
        hr = d_.video_context->VideoProcessorBlt(second_.processor.get(), ring_views_[k].get(), 0,
                                                 1, &stream);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (gpu_) {
            // The encoder's sample is made on the ring texture itself, with no read-back. The slot
            // is written again by the sixteenth conversion after this one.
            auto sample = mf::create_surface_sample(ring_[k].get(), 0);
            if (!sample) {
                return sample.error();
            }
            return SamplePtr(std::make_unique<mf::MfSample>(std::move(*sample)));
        }
        return read_back(ring_[k].get());
    }

  private:
    // A decoder's NV12 frame in system memory, locked while this lives: its
    // row pitch and the rows its buffer holds (luma, then half as many of
    // chroma).
    class LockedFrame {
      public:
        static Result<LockedFrame> lock(IMFMediaBuffer* buffer) {
            auto two_d = ComPtr<IMFMediaBuffer>::share(buffer).as<IMF2DBuffer>();
            if (!two_d) {
                return Error{"the decoder's frame is neither a surface nor a 2D buffer"};
            }
            BYTE* data = nullptr;
            LONG pitch = 0;
            HRESULT hr = two_d->Lock2D(&data, &pitch);
            if (FAILED(hr)) {
                return hresult_error(hr);
            }
            // Wrapping the lock at once lets the destructor unlock the buffer if the next call
            // fails. A pitch below 2, negative ones included, becomes 1, which keeps the division
            // below from dividing by zero.
            LockedFrame frame(std::move(two_d), data, pitch < 2 ? 1 : static_cast<UINT>(pitch));
            DWORD contiguous = 0;
            hr = frame.buffer_->GetContiguousLength(&contiguous);
            if (FAILED(hr)) {
                return hresult_error(hr);
            }
            // NV12 takes 3/2 bytes per pixel, so rows = bytes * 2 / (pitch * 3), rounded down to
            // even. With a pitch of 1920 and 3133440 bytes that is 6266880 / 5760 = 1088 rows,
            // although the clip may show only 1080 of them.
            frame.height_ =
                static_cast<UINT>((std::uint64_t{contiguous} * 2 / (frame.row_ * 3)) & ~1ull);
            return frame;
        }
        // Moving empties the source's buffer_, so its destructor skips the unlock and each
        // successful Lock2D is matched by one Unlock2D. Copies are deleted for the same reason.
        LockedFrame(LockedFrame&& other) noexcept
            : buffer_(std::move(other.buffer_)),
              data_(other.data_),
              row_(other.row_),
              height_(other.height_) {}
        LockedFrame(const LockedFrame&) = delete;
        LockedFrame& operator=(const LockedFrame&) = delete;
        LockedFrame& operator=(LockedFrame&&) = delete;
        ~LockedFrame() {
            if (buffer_) {
                buffer_->Unlock2D();
            }
        }

        // Valid only while this object holds the lock.
        const std::uint8_t* data() const { return data_; }
        UINT row() const { return row_; }
        UINT height() const { return height_; }

      private:
        LockedFrame(ComPtr<IMF2DBuffer> buffer, BYTE* data, UINT row)
            : buffer_(std::move(buffer)), data_(data), row_(row) {}

        ComPtr<IMF2DBuffer> buffer_;
        const std::uint8_t* data_ = nullptr;
        UINT row_ = 1;
        UINT height_ = 0;
    };

    // A frame in system memory goes into the upload texture first.
    Result<ComPtr<ID3D11Texture2D>> upload(IMFMediaBuffer* buffer) {
        auto frame = LockedFrame::lock(buffer);
        if (!frame) {
            return frame.error();
        }
        // The pitch may include padding: with a pitch of 2048 and a clip 1920 wide the texture is
        // 1920 wide. The height stays that of the buffer, padding rows included, because the
        // chroma plane starts after all of them.
        const UINT width = std::min<UINT>(frame->row(), plan_.source_width);
        const UINT height = frame->height();
        if (width == 0 || height == 0) {
            return Error{"the decoder's frame holds no picture"};
        }
        // The texture is reused while the size stays the same and replaced when a frame comes with
        // another one.
        if (!upload_ || upload_width_ != width || upload_height_ != height) {
            auto texture = create_texture(d_.device.get(), width, height, DXGI_FORMAT_NV12,
                                          D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
            if (!texture) {
                return texture.error();
            }
            upload_ = *texture;
            upload_width_ = width;
            upload_height_ = height;
        }
        // Direct3D takes the chroma rows from right after `height` luma rows at the same pitch. A
        // height of 1080 for a buffer of 1088 rows would read eight rows of luma padding as
        // chroma.
        d_.context->UpdateSubresource(upload_.get(), 0, nullptr, frame->data(), frame->row(), 0);
        return upload_;
    }

    // Without the processor's rotation: a decoder's surface is read back
    // through a staging texture of its own size, then turned.
    Result<ComPtr<ID3D11Texture2D>> turn_surface(ID3D11Texture2D* frame, UINT subresource) {
        D3D11_TEXTURE2D_DESC desc{};
        frame->GetDesc(&desc);
        // Sized by the decoder's texture and not by the clip, since the copy below takes a whole
        // subresource.
        if (!frame_staging_ || frame_staging_width_ != desc.Width ||
            frame_staging_height_ != desc.Height) {
            auto texture =
                create_texture(d_.device.get(), desc.Width, desc.Height, DXGI_FORMAT_NV12,
                               D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
            if (!texture) {
                return texture.error();
            }
            frame_staging_ = *texture;
            frame_staging_width_ = desc.Width;
            frame_staging_height_ = desc.Height;
        }
        // Copies just the frame's slice into subresource 0 of the staging texture, the only one it
        // has.
        d_.context->CopySubresourceRegion(frame_staging_.get(), 0, 0, 0, 0, frame, subresource,
                                          nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Mapping for reading without the do-not-wait flag blocks until the GPU has finished the
        // copy.
        HRESULT hr = d_.context->Map(frame_staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        // The chroma plane follows the texture's whole luma plane.
        const auto* data = static_cast<const std::uint8_t*>(mapped.pData);
        // With a row pitch of 2048 and a height of 1088 the chroma starts at byte 2228224.
        // turn_picture() reads these pointers, so the unmap must come after it, and its result is
        // kept until then so that an error unmaps too.
        auto turned = turn_picture(data, data + std::size_t{mapped.RowPitch} * desc.Height,
                                   mapped.RowPitch, desc.Width, desc.Height);
        d_.context->Unmap(frame_staging_.get(), 0);
        return turned;
    }

    // A frame in system memory is turned where it lies.
    Result<ComPtr<ID3D11Texture2D>> turn_memory(IMFMediaBuffer* buffer) {
        auto frame = LockedFrame::lock(buffer);
        if (!frame) {
            return frame.error();
        }
        const std::uint8_t* data = frame->data();
        // `frame` keeps the buffer locked until the turn has finished. The buffer gives no width
        // of its own, so the pitch stands in as the frame width for the size check.
        return turn_picture(data, data + std::size_t{frame->row()} * frame->height(), frame->row(),
                            frame->row(), frame->height());
    }

    // The clip's picture (the even part of its size, at the top left of the
    // frame's `frame_width` x `frame_height`) turned into the turn texture.
    Result<ComPtr<ID3D11Texture2D>> turn_picture(const std::uint8_t* luma,
                                                 const std::uint8_t* chroma, UINT pitch,
                                                 UINT frame_width, UINT frame_height) {
        // NV12 holds one chroma pair per 2x2 pixels, so an odd last column or row is dropped: 1081
        // becomes 1080. The check below then makes sure that the decoded frame covers this picture
        // before its rows are read.
        const std::uint32_t w = plan_.source_width & ~1u;
        const std::uint32_t h = plan_.source_height & ~1u;
        if (w == 0 || h == 0 || frame_width < w || frame_height < h) {
            return Error{"the decoded frame (" + std::to_string(frame_width) + "x" +
                         std::to_string(frame_height) + ") does not hold the clip's picture"};
        }
        const TurnedSize size = turned_size(w, h, plan_.rotation);
        // Kept for compose(), which runs next and uses this size as its source rectangle when
        // there is no crop.
        turned_width_ = size.width;
        turned_height_ = size.height;
        // Tightly packed NV12: luma first, then half as many chroma bytes. A turned size of
        // 1080x1920 takes 2073600 + 1036800 = 3110400 bytes.
        turned_.resize(std::size_t{size.width} * size.height * 3 / 2);
        const Nv12View from{{luma, pitch}, {chroma, pitch}, w, h};
        const Nv12Target to{{turned_.data(), size.width},
                            {turned_.data() + std::size_t{size.width} * size.height, size.width},
                            size.width,
                            size.height};
        if (auto status = turn_nv12(from, plan_.rotation, to); !status) {
            return status.error();
        }
        // Made once with no size check, because the turned size depends only on the plan, which
        // does not change.
        if (!turn_texture_) {
            auto texture =
                create_texture(d_.device.get(), size.width, size.height, DXGI_FORMAT_NV12,
                               D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
            if (!texture) {
                return texture.error();
            }
            turn_texture_ = *texture;
        }
        d_.context->UpdateSubresource(turn_texture_.get(), 0, nullptr, turned_.data(), size.width,
                                      0);
        return turn_texture_;
    }

    // The first processor: the crop of the frame into the composition
    // texture, turned by the processor where it can.
    Status compose(ID3D11Texture2D* frame, UINT subresource) {
        D3D11_TEXTURE2D_DESC desc{};
        frame->GetDesc(&desc);
        // The decoder's texture can be larger than the clip, such as 1088 rows for 1080, and its
        // size is known only once a frame arrives. The processor is therefore made here on the
        // first frame, and again if the size changes.
        if (!first_ || first_->input_width != desc.Width || first_->input_height != desc.Height) {
            auto made = create_processor(d_, desc.Width, desc.Height, plan_.output_width(),
                                         plan_.output_height(), bt709_limited(), rgb_full());
            if (!made) {
                return made.error();
            }
            first_ = std::move(*made);
            // The old view was made with the replaced processor's enumerator, so it is dropped and
            // made again below.
            composition_output_.reset();
            // A new processor starts unturned. After a turn in memory the rotation must stay off,
            // or the picture would be turned twice.
            if (plan_.rotation != 0 && !turn_in_memory_) {
                d_.video_context->VideoProcessorSetStreamRotation(
                    first_->processor.get(), 0, TRUE, processor_rotation(plan_.rotation));
            }
        }
        if (!composition_output_) {
            D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output{};
            output.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
            if (HRESULT hr = d_.video_device->CreateVideoProcessorOutputView(
                    composition_.get(), first_->enumerator.get(), &output,
                    composition_output_.put());
                FAILED(hr)) {
                return hresult_error(hr);
            }
        }
        D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input{};
        input.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
        // Picks the decoder's slice. The view is made for every frame because the texture and the
        // slice can differ each time.
        input.Texture2D.ArraySlice = subresource;
        ComPtr<ID3D11VideoProcessorInputView> view;
        HRESULT hr = d_.video_device->CreateVideoProcessorInputView(frame, first_->enumerator.get(),
                                                                    &input, view.put());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        // The source rectangle is in the frame's own pixels: the stored
        // ones, or the turned ones after a turn in memory (whose picture
        // is the even part of the clip's: a crop lies inside it).
        CropRect r = plan_.rect;
        if (turn_in_memory_) {
            r = plan_.cropped ? shown_rect(plan_.rect, plan_.rotation, plan_.source_width,
                                           plan_.source_height)
                              : CropRect{0, 0, turned_width_, turned_height_};
        }
        // Limits the blit to the picture, which keeps a decoder's padding rows and columns out.
        // Without a crop only the rectangle's size is used and it starts at the top left corner.
        const RECT source = plan_.cropped
                                ? RECT{static_cast<LONG>(r.x), static_cast<LONG>(r.y),
                                       static_cast<LONG>(r.x + r.w), static_cast<LONG>(r.y + r.h)}
                                : RECT{0, 0, static_cast<LONG>(r.w), static_cast<LONG>(r.h)};
        // The target covers the whole composition, so the blit scales whatever the source
        // rectangle holds to the output size.
        const RECT target{0, 0, static_cast<LONG>(plan_.output_width()),
                          static_cast<LONG>(plan_.output_height())};
        d_.video_context->VideoProcessorSetStreamSourceRect(first_->processor.get(), 0, TRUE,
                                                            &source);
        d_.video_context->VideoProcessorSetStreamDestRect(first_->processor.get(), 0, TRUE,
                                                          &target);
        D3D11_VIDEO_PROCESSOR_STREAM stream{};
        stream.Enable = TRUE;
        stream.pInputSurface = view.get();
        hr = d_.video_context->VideoProcessorBlt(first_->processor.get(), composition_output_.get(),
                                                 0, 1, &stream);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        return {};
    }

    // For encoders that read memory: the ring texture through the staging
    // texture into a memory buffer of tightly packed NV12.
    Result<SamplePtr> read_back(ID3D11Texture2D* texture) {
        d_.context->CopyResource(staging_.get(), texture);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        HRESULT hr = d_.context->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        const std::size_t w = plan_.output_width();
        const std::size_t h = plan_.output_height();
        // Sized for rows with no padding: 1920x1080 takes 3110400 bytes. The vector is kept
        // between frames to save allocating it each time.
        packed_.resize(w * h * 3 / 2);
        const auto* source = static_cast<const std::uint8_t*>(mapped.pData);
        // h luma rows and h / 2 chroma rows are all w bytes wide, 1620 rows for a height of 1080.
        // They are copied one by one because the mapped pitch may be larger than w.
        for (std::size_t row = 0; row < h + h / 2; ++row) {
            std::memcpy(packed_.data() + row * w, source + row * mapped.RowPitch, w);
        }
        // The pixels are in packed_ by now, so the texture is released before the sample is made
        // and no later error can leave it mapped.
        d_.context->Unmap(staging_.get(), 0);
        auto sample = mf::create_memory_sample(packed_);
        if (!sample) {
            return sample.error();
        }
        return SamplePtr(std::make_unique<mf::MfSample>(std::move(*sample)));
    }

    // A reference to the device set held by WinExportMedia, which must outlive the converter.
    const Device& d_;
    ConversionPlan plan_;
    bool gpu_;
    ComPtr<ID3D11Texture2D> composition_;
    Processor second_;
    ComPtr<ID3D11VideoProcessorInputView> composition_input_;
    std::array<ComPtr<ID3D11Texture2D>, kRingSize> ring_;
    std::array<ComPtr<ID3D11VideoProcessorOutputView>, kRingSize> ring_views_;
    ComPtr<ID3D11Texture2D> staging_;
    // Empty until the first frame shows the size of the decoder's textures.
    std::optional<Processor> first_;
    ComPtr<ID3D11VideoProcessorOutputView> composition_output_;
    ComPtr<ID3D11Texture2D> upload_;
    UINT upload_width_ = 0;
    UINT upload_height_ = 0;
    // A turned clip on a device whose video processor cannot rotate.
    bool turn_in_memory_ = false;
    ComPtr<ID3D11Texture2D> frame_staging_;
    UINT frame_staging_width_ = 0;
    UINT frame_staging_height_ = 0;
    std::vector<std::uint8_t> turned_;
    std::uint32_t turned_width_ = 0;
    std::uint32_t turned_height_ = 0;
    ComPtr<ID3D11Texture2D> turn_texture_;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> packed_;
};

// Owns what one export needs from the platform. open_device() has to succeed before the three
// create methods, which all draw on device_.
class WinExportMedia final : public ExportMedia {
  public:
    // The export thread's apartment and Media Foundation, for the whole job.
    WinExportMedia() : media_foundation_(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {}
    ~WinExportMedia() override {
        // The body runs before the members are destroyed, so the device manager and the other
        // interfaces are released here by hand, ahead of MFShutdown.
        device_ = Device{};
        if (media_foundation_) {
            MFShutdown();
        }
    }
    WinExportMedia(const WinExportMedia&) = delete;
    WinExportMedia& operator=(const WinExportMedia&) = delete;

    Status open_device() override {
        // Everything is gathered in a local and moved to device_ at the end, so a failure midway
        // leaves device_ as it was and releases what was already made.
        Device d;
        HRESULT hr =
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, kDeviceFlags, nullptr, 0,
                              D3D11_SDK_VERSION, d.device.put(), nullptr, d.context.put());
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        // The transforms use the device from their own threads.
        if (auto multithread = d.device.as<ID3D10Multithread>()) {
            multithread->SetMultithreadProtected(TRUE);
        }
        auto dxgi = d.device.as<IDXGIDevice>();
        if (!dxgi) {
            return hresult_error(E_NOINTERFACE);
        }
        if (hr = dxgi->GetAdapter(d.adapter.put()); FAILED(hr)) {
            return hresult_error(hr);
        }
        UINT token = 0;
        if (hr = MFCreateDXGIDeviceManager(&token, d.manager.put()); FAILED(hr)) {
            return hresult_error(hr);
        }
        // The manager accepts the device only with the token handed out when it was created.
        if (hr = d.manager->ResetDevice(d.device.get(), token); FAILED(hr)) {
            return hresult_error(hr);
        }
        d.video_device = d.device.as<ID3D11VideoDevice>();
        d.video_context = d.context.as<ID3D11VideoContext>();
        // The device can exist without the video interfaces. Without them no processor can be
        // made, so this counts as a failure to open.
        if (!d.video_device || !d.video_context) {
            return hresult_error(E_NOINTERFACE);
        }
        device_ = std::move(d);
        return {};
    }

    Result<TransformRunner> create_decoder(VideoCodec codec, std::uint32_t width,
                                           std::uint32_t height) override {
        auto decoder = win::create_video_decoder(codec, width, height, device_.manager.get());
        if (!decoder) {
            return decoder.error();
        }
        // The d3d11_aware flag is not passed on. The converter looks at each frame's buffer
        // instead to see whether it is a surface.
        return std::move(decoder->runner);
    }

    Result<VideoEncoder> create_encoder(const VideoEncoderSettings& settings) override {
        return win::create_video_encoder(settings, device_.device.get(), device_.adapter.get());
    }

    Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan& plan,
                                                             bool encoder_gpu) override {
        // The converter keeps a reference to device_, so it must be gone before this object is
        // destroyed, and open_device() must not be called again while it is in use.
        auto converter = std::make_unique<D3DConverter>(device_, plan, encoder_gpu);
        // The converter is handed out only after create() has succeeded, so callers never hold one
        // with textures or views missing.
        if (auto status = converter->create(); !status) {
            return status.error();
        }
        return std::unique_ptr<FrameConverter>(std::move(converter));
    }

  private:
    win::MtaGuard apartment_;  // first in, last out
    // Set only if MFStartup succeeded, so that MFShutdown is called only to match it. The
    // constructor itself reports no error.
    bool media_foundation_;
    // Empty until open_device() succeeds.
    Device device_;
};

}  // namespace

// The constructor enters the apartment on the calling thread, so the object should be made, used
// and destroyed on the export's own thread.
std::unique_ptr<ExportMedia> create_platform_export_media() {
    return std::make_unique<WinExportMedia>();
}

}  // namespace glintora
