// The transform seam over Media Foundation: IMFTransform, IMFSample with its
// IMFMediaBuffer, IMFMediaType and the transform's event generator.
#pragma once

#include <windows.h>
// clang-format off
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <mferror.h>
// clang-format on

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/transform.h"
#include "win/base/com_ptr.h"
#include "win/base/hresult.h"

namespace glintora::mf {

using win::ComPtr;

// Media Foundation's subtype GUID for a FOURCC or wave format code, and back
// (absent for GUIDs not built on the common base).
GUID subtype_guid(std::uint32_t code);
std::optional<std::uint32_t> subtype_code(const GUID& guid);

// Error for a failed call: "{system message} (0x........)".
inline Error failure(HRESULT code) {
    return win::hresult_error(code);
}

class MfMediaType final : public MediaType {
  public:
    explicit MfMediaType(ComPtr<IMFMediaType> type) : type_(std::move(type)) {}
    std::optional<std::uint32_t> subtype() const override;
    // MF_MT_MPEG_SEQUENCE_HEADER; empty when absent or unreadable.
    std::vector<std::uint8_t> sequence_header() const override;
    IMFMediaType* get() const { return type_.get(); }

  private:
    ComPtr<IMFMediaType> type_;
};

class MfSample final : public Sample {
  public:
    explicit MfSample(ComPtr<IMFSample> sample) : sample_(std::move(sample)) {}

    std::optional<std::int64_t> time() const override;
    void set_time(std::int64_t hns) override;
    std::optional<std::int64_t> duration() const override;
    void set_duration(std::int64_t hns) override;
    std::optional<bool> clean_point() const override;
    void set_clean_point(bool clean) override;
    // ConvertToContiguousBuffer, Lock, copy the current length, Unlock.
    Status copy_bytes(std::vector<std::uint8_t>& out) const override;
    // The ID3D11Texture2D of a DXGI surface buffer (no reference added: the
    // sample keeps it alive), or null for memory buffers.
    void* surface() const override;

    IMFSample* get() const { return sample_.get(); }

  private:
    ComPtr<IMFSample> sample_;
};

// A sample holding one memory buffer of `capacity` bytes (current length 0).
// A transform made from its activation object, and whether it accepts a
// Direct3D 11 device manager.
struct ActivatedTransform {
    ComPtr<IMFTransform> transform;
    bool d3d11_aware = false;
};
inline Result<ActivatedTransform> activate_transform(IMFActivate* activate) {
    ActivatedTransform out;
    if (HRESULT hr = activate->ActivateObject(__uuidof(IMFTransform), out.transform.put_void());
        FAILED(hr)) {
        return failure(hr);
    }
    ComPtr<IMFAttributes> attributes;
    UINT32 value = 0;
    out.d3d11_aware = SUCCEEDED(out.transform->GetAttributes(attributes.put())) && attributes &&
                      SUCCEEDED(attributes->GetUINT32(MF_SA_D3D11_AWARE, &value)) && value != 0;
    return out;
}

Result<ComPtr<IMFSample>> create_empty_sample(DWORD capacity);
// A sample holding one memory buffer with a copy of `bytes`.
Result<ComPtr<IMFSample>> create_memory_sample(std::span<const std::uint8_t> bytes);
// A DXGI surface buffer over a Direct3D texture, its current length set to
// the surface's contiguous length (encoders read it as the input's size).
Result<ComPtr<IMFMediaBuffer>> create_surface_buffer(IUnknown* texture, UINT subresource);
// A sample over a Direct3D texture (one DXGI surface buffer): the GPU path.
Result<ComPtr<IMFSample>> create_surface_sample(IUnknown* texture, UINT subresource);
// The Media Foundation form of any sample: an MfSample's own IMFSample, or
// a new memory sample with a copy of the bytes, time, duration and flag.
Result<ComPtr<IMFSample>> to_mf_sample(Sample& sample);

class MfTransform final : public Transform, public TransformEvents {
  public:
    explicit MfTransform(ComPtr<IMFTransform> transform);

    bool has_attributes() const override { return static_cast<bool>(attributes_); }
    std::optional<std::uint32_t> attribute(TransformAttribute which) const override;
    Status set_attribute(TransformAttribute which, std::uint32_t value) override;
    Result<TransformEvents*> events() override;
    Result<std::optional<TransformEvent>> next_event(bool wait) override;
    Result<OutputStreamInfo> output_stream_info() override;
    Status process_message(TransformMessage message, std::uintptr_t parameter) override;
    Result<InputResult> process_input(Sample& sample) override;
    Result<OutputResult> process_output(SamplePtr provided) override;
    Result<MediaTypePtr> output_available_type(std::uint32_t index) override;
    Result<MediaTypePtr> output_current_type() override;
    Status set_input_type(const MediaType& type) override;
    Status set_output_type(const MediaType& type) override;
    Result<SamplePtr> create_output_sample(std::uint32_t size) override;
    // CODECAPI_AVEncVideoForceKeyFrame through the transform's ICodecAPI.
    Status request_keyframe() override;
    void shutdown_object() override;

    IMFTransform* get() const { return transform_.get(); }

  private:
    ComPtr<IMFTransform> transform_;
    ComPtr<IMFAttributes> attributes_;
    ComPtr<IMFMediaEventGenerator> events_;
};

// The friendly name of an activation object, or "unknown encoder".
std::string friendly_name(IMFActivate* activate);

// Sets a UINT64 attribute from two 32-bit halves (frame size, frame rate,
// pixel aspect ratio).
HRESULT set_pair(IMFAttributes* attributes, const GUID& key, UINT32 high, UINT32 low);

}  // namespace glintora::mf
