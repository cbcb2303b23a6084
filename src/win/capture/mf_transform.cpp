/*
 * Adapts Media Foundation's COM objects to the program's own transform, sample and media type
 * interfaces. A sample passed in is unwrapped if it is already a Media Foundation one and copied
 * into a new one otherwise; samples and types coming out are wrapped again. HRESULTs that belong
 * to normal streaming, such as no event waiting, input refused, more input needed or a changed
 * format, become ordinary results, and the other failures become errors. Only stream 0 is used,
 * and events() has to succeed before next_event() is called.
 */
#include "win/capture/mf_transform.h"

#include "win/capture/encoders.h"

#include <d3d11.h>

#include <cstring>

namespace glintora::mf {
namespace {

// The base of FOURCC- and wave-format-based subtype GUIDs.
constexpr GUID kSubtypeBase = {
    0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

const GUID& attribute_key(TransformAttribute which) {
    switch (which) {
        case TransformAttribute::asynchronous:
            return MF_TRANSFORM_ASYNC;
        case TransformAttribute::asynchronous_unlock:
            return MF_TRANSFORM_ASYNC_UNLOCK;
        case TransformAttribute::d3d11_aware:
            return MF_SA_D3D11_AWARE;
        // Leaves the switch for the return below, so the function returns a key on all paths.
        case TransformAttribute::low_latency:
            break;
    }
    return MF_LOW_LATENCY;
}

MFT_MESSAGE_TYPE message_type(TransformMessage message) {
    switch (message) {
        case TransformMessage::command_flush:
            return MFT_MESSAGE_COMMAND_FLUSH;
        case TransformMessage::command_drain:
            return MFT_MESSAGE_COMMAND_DRAIN;
        case TransformMessage::notify_begin_streaming:
            return MFT_MESSAGE_NOTIFY_BEGIN_STREAMING;
        case TransformMessage::notify_end_streaming:
            return MFT_MESSAGE_NOTIFY_END_STREAMING;
        case TransformMessage::notify_start_of_stream:
            return MFT_MESSAGE_NOTIFY_START_OF_STREAM;
        case TransformMessage::notify_end_of_stream:
            return MFT_MESSAGE_NOTIFY_END_OF_STREAM;
        case TransformMessage::set_d3d_manager:
            break;
    }
    return MFT_MESSAGE_SET_D3D_MANAGER;
}

// Gives null for a MediaType of another implementation; the type setters turn that into an error.
const MfMediaType* as_mf_type(const MediaType& type) {
    return dynamic_cast<const MfMediaType*>(&type);
}

}  // namespace

// Puts the code into the first field of the base GUID. The FOURCC "H264" is 0x34363248 and gives
// 34363248-0000-0010-8000-00AA00389B71.
GUID subtype_guid(std::uint32_t code) {
    GUID guid = kSubtypeBase;
    guid.Data1 = code;
    return guid;
}

// The inverse of subtype_guid. A GUID whose other fields differ from the base has no code, and
// returning its first field alone would confuse it with an unrelated format.
std::optional<std::uint32_t> subtype_code(const GUID& guid) {
    if (guid.Data2 != kSubtypeBase.Data2 || guid.Data3 != kSubtypeBase.Data3 ||
        std::memcmp(guid.Data4, kSubtypeBase.Data4, sizeof guid.Data4) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(guid.Data1);
}

std::optional<std::uint32_t> MfMediaType::subtype() const {
    GUID guid{};
    if (FAILED(type_->GetGUID(MF_MT_SUBTYPE, &guid))) {
        return std::nullopt;
    }
    return subtype_code(guid);
}

// Empty means that the type carries no header or that reading it failed; the two are not told
// apart.
std::vector<std::uint8_t> MfMediaType::sequence_header() const {
    UINT32 size = 0;
    if (FAILED(type_->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) || size == 0) {
        return {};
    }
    std::vector<std::uint8_t> header(size);
    if (FAILED(type_->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &size))) {
        return {};
    }
    header.resize(size);
    return header;
}

// In units of 100 ns, so one second is 10,000,000. A sample without a time gives nullopt, which is
// distinct from time 0.
std::optional<std::int64_t> MfSample::time() const {
    LONGLONG value = 0;
    if (FAILED(sample_->GetSampleTime(&value))) {
        return std::nullopt;
    }
    return value;
}

void MfSample::set_time(std::int64_t hns) {
    sample_->SetSampleTime(hns);
}

std::optional<std::int64_t> MfSample::duration() const {
    LONGLONG value = 0;
    if (FAILED(sample_->GetSampleDuration(&value))) {
        return std::nullopt;
    }
    return value;
}

void MfSample::set_duration(std::int64_t hns) {
    sample_->SetSampleDuration(hns);
}

// nullopt means the attribute was not set on the sample; false means it was set to 0.
std::optional<bool> MfSample::clean_point() const {
    UINT32 value = 0;
    if (FAILED(sample_->GetUINT32(MFSampleExtension_CleanPoint, &value))) {
        return std::nullopt;
    }
    return value != 0;
}

void MfSample::set_clean_point(bool clean) {
    sample_->SetUINT32(MFSampleExtension_CleanPoint, clean ? 1 : 0);
}

Status MfSample::copy_bytes(std::vector<std::uint8_t>& out) const {
    ComPtr<IMFMediaBuffer> buffer;
    // A sample may hold several buffers; this joins them into one, so a single lock sees all the
    // data.
    if (HRESULT hr = sample_->ConvertToContiguousBuffer(buffer.put()); FAILED(hr)) {
        return failure(hr);
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (HRESULT hr = buffer->Lock(&data, nullptr, &length); FAILED(hr)) {
        return failure(hr);
    }
    // length is the valid data, not the buffer's capacity. The copy must be finished before
    // Unlock, after which data may no longer be used.
    out.assign(data, data + length);
    buffer->Unlock();
    return {};
}

// Looks at the first buffer only and gives null when it is not backed by a D3D11 texture. The
// pointer is borrowed: a caller that needs it beyond the life of this sample's buffer must add a
// reference.
void* MfSample::surface() const {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample_->GetBufferByIndex(0, buffer.put()))) {
        return nullptr;
    }
    auto dxgi = buffer.as<IMFDXGIBuffer>();
    if (!dxgi) {
        return nullptr;
    }
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(dxgi->GetResource(__uuidof(ID3D11Texture2D), texture.put_void()))) {
        return nullptr;
    }
    return texture.get();  // the buffer keeps its own reference
}

// The sample is for a transform to write into: capacity is the room reserved, while the current
// length of a new buffer is 0.
Result<ComPtr<IMFSample>> create_empty_sample(DWORD capacity) {
    ComPtr<IMFSample> sample;
    if (HRESULT hr = MFCreateSample(sample.put()); FAILED(hr)) {
        return failure(hr);
    }
    ComPtr<IMFMediaBuffer> buffer;
    if (HRESULT hr = MFCreateMemoryBuffer(capacity, buffer.put()); FAILED(hr)) {
        return failure(hr);
    }
    if (HRESULT hr = sample->AddBuffer(buffer.get()); FAILED(hr)) {
        return failure(hr);
    }
    return sample;
}

Result<ComPtr<IMFSample>> create_memory_sample(std::span<const std::uint8_t> bytes) {
    ComPtr<IMFMediaBuffer> buffer;
    const auto size = static_cast<DWORD>(bytes.size());
    if (HRESULT hr = MFCreateMemoryBuffer(size, buffer.put()); FAILED(hr)) {
        return failure(hr);
    }
    BYTE* data = nullptr;
    if (HRESULT hr = buffer->Lock(&data, nullptr, nullptr); FAILED(hr)) {
        return failure(hr);
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) {
        std::memcpy(data, bytes.data(), size);
    }
    buffer->Unlock();
    // A new memory buffer has length 0 whatever was written into it; without this, readers would
    // find no data.
    if (HRESULT hr = buffer->SetCurrentLength(size); FAILED(hr)) {
        return failure(hr);
    }
    ComPtr<IMFSample> sample;
    if (HRESULT hr = MFCreateSample(sample.put()); FAILED(hr)) {
        return failure(hr);
    }
    if (HRESULT hr = sample->AddBuffer(buffer.get()); FAILED(hr)) {
        return failure(hr);
    }
    return sample;
}

// Wraps the texture without copying its pixels, so later writes to the texture show through the
// buffer. texture must be an ID3D11Texture2D, as that is the interface asked for.
Result<ComPtr<IMFMediaBuffer>> create_surface_buffer(IUnknown* texture, UINT subresource) {
    ComPtr<IMFMediaBuffer> buffer;
    if (HRESULT hr = MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, subresource,
                                               FALSE, buffer.put());
        FAILED(hr)) {
        return failure(hr);
    }
    ComPtr<IMF2DBuffer> planes;
    if (HRESULT hr = buffer->QueryInterface(__uuidof(IMF2DBuffer), planes.put_void()); FAILED(hr)) {
        return failure(hr);
    }
    DWORD length = 0;
    // A surface buffer also starts with length 0, so the size its image would have without row
    // padding is set. An NV12 picture of 1920x1080 gives 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
    if (HRESULT hr = planes->GetContiguousLength(&length); FAILED(hr)) {
        return failure(hr);
    }
    if (HRESULT hr = buffer->SetCurrentLength(length); FAILED(hr)) {
        return failure(hr);
    }
    return buffer;
}

Result<ComPtr<IMFSample>> create_surface_sample(IUnknown* texture, UINT subresource) {
    auto buffer = create_surface_buffer(texture, subresource);
    if (!buffer) {
        return buffer.error();
    }
    ComPtr<IMFSample> sample;
    if (HRESULT hr = MFCreateSample(sample.put()); FAILED(hr)) {
        return failure(hr);
    }
    if (HRESULT hr = sample->AddBuffer(buffer->get()); FAILED(hr)) {
        return failure(hr);
    }
    return sample;
}

// For a Media Foundation sample the result is the same object with one more reference, so changes
// to it are seen by both holders. Others are copied to a new memory sample, with time, duration
// and clean point carried over where they are present.
Result<ComPtr<IMFSample>> to_mf_sample(Sample& sample) {
    if (auto* native = dynamic_cast<MfSample*>(&sample)) {
        return ComPtr<IMFSample>::share(native->get());
    }
    // Must outlive bytes, which may end up viewing it.
    std::vector<std::uint8_t> copied;
    auto bytes = sample.memory();
    if (bytes.empty()) {
        if (auto status = sample.copy_bytes(copied); !status) {
            return status.error();
        }
        bytes = copied;
    }
    auto created = create_memory_sample(bytes);
    if (!created) {
        return created.error();
    }
    // The wrapper refers to the same IMFSample as created, so what is set through it is on the
    // sample returned below.
    MfSample wrapper(*created);
    if (auto time = sample.time()) {
        wrapper.set_time(*time);
    }
    if (auto duration = sample.duration()) {
        wrapper.set_duration(*duration);
    }
    if (auto clean = sample.clean_point()) {
        wrapper.set_clean_point(*clean);
    }
    return created;
}

// Needs a non-null transform, which is used at once. A transform may have no attribute store;
// attributes_ is then null, attribute() gives nullopt and set_attribute() an error.
MfTransform::MfTransform(ComPtr<IMFTransform> transform) : transform_(std::move(transform)) {
    if (FAILED(transform_->GetAttributes(attributes_.put()))) {
        attributes_.reset();
    }
}

std::optional<std::uint32_t> MfTransform::attribute(TransformAttribute which) const {
    UINT32 value = 0;
    if (!attributes_ || FAILED(attributes_->GetUINT32(attribute_key(which), &value))) {
        return std::nullopt;
    }
    return value;
}

Status MfTransform::set_attribute(TransformAttribute which, std::uint32_t value) {
    if (!attributes_) {
        return Error{"the transform has no attributes"};
    }
    if (HRESULT hr = attributes_->SetUINT32(attribute_key(which), value); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

Result<TransformEvents*> MfTransform::events() {
    // The event interface is queried once and kept for next_event(). The returned pointer is this
    // object itself, so it must not be deleted or outlive the transform.
    if (!events_) {
        HRESULT hr =
            transform_->QueryInterface(__uuidof(IMFMediaEventGenerator), events_.put_void());
        if (FAILED(hr)) {
            return failure(hr);
        }
    }
    return static_cast<TransformEvents*>(this);
}

Result<std::optional<TransformEvent>> MfTransform::next_event(bool wait) {
    ComPtr<IMFMediaEvent> event;
    // With wait set, the call blocks until an event arrives. Without it, an empty queue is a
    // success holding an empty optional.
    HRESULT hr = events_->GetEvent(wait ? 0 : MF_EVENT_FLAG_NO_WAIT, event.put());
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
        return std::optional<TransformEvent>();
    }
    if (FAILED(hr)) {
        return failure(hr);
    }
    MediaEventType type = MEUnknown;
    if (hr = event->GetType(&type); FAILED(hr)) {
        return failure(hr);
    }
    switch (type) {
        case METransformNeedInput:
            return std::optional<TransformEvent>(TransformEvent::need_input);
        case METransformHaveOutput:
            return std::optional<TransformEvent>(TransformEvent::have_output);
        case METransformDrainComplete:
            return std::optional<TransformEvent>(TransformEvent::drain_complete);
        default:
            // Unrecognised events are passed on as other rather than swallowed, so the caller
            // still learns that one was taken from the queue.
            return std::optional<TransformEvent>(TransformEvent::other);
    }
}

// The flags are passed on unchanged. Among them MFT_OUTPUT_STREAM_PROVIDES_SAMPLES tells whether
// the transform brings its own output samples; if not, size is the minimum for the buffer given to
// process_output().
Result<OutputStreamInfo> MfTransform::output_stream_info() {
    MFT_OUTPUT_STREAM_INFO info{};
    if (HRESULT hr = transform_->GetOutputStreamInfo(0, &info); FAILED(hr)) {
        return failure(hr);
    }
    return OutputStreamInfo{static_cast<std::uint32_t>(info.dwFlags),
                            static_cast<std::uint32_t>(info.cbSize)};
}

// The parameter's meaning depends on the message: for set_d3d_manager it is the device manager's
// pointer as an integer.
Status MfTransform::process_message(TransformMessage message, std::uintptr_t parameter) {
    if (HRESULT hr = transform_->ProcessMessage(message_type(message), parameter); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

Result<InputResult> MfTransform::process_input(Sample& sample) {
    auto native = to_mf_sample(sample);
    if (!native) {
        return native.error();
    }
    HRESULT hr = transform_->ProcessInput(0, native->get(), 0);
    // Not a failure: the transform did not take the sample. Output has to be fetched first, then
    // the same sample can be offered again.
    if (hr == MF_E_NOTACCEPTING) {
        return InputResult::not_accepting;
    }
    if (FAILED(hr)) {
        return failure(hr);
    }
    return InputResult::accepted;
}

// provided may be null when the transform allocates its own output. Otherwise the data is written
// into that sample, or into a Media Foundation copy of it if it is of another kind.
Result<OutputResult> MfTransform::process_output(SamplePtr provided) {
    ComPtr<IMFSample> ours;
    if (provided) {
        auto native = to_mf_sample(*provided);
        if (!native) {
            return native.error();
        }
        ours = std::move(*native);
    }
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    output.pSample = ours.get();
    DWORD status = 0;
    const HRESULT hr = transform_->ProcessOutput(0, 1, &output, &status);
    // The transform may attach an event collection, which the caller has to release whatever the
    // result.
    if (output.pEvents != nullptr) {
        output.pEvents->Release();
    }
    // A sample the transform provided comes with a reference for us.
    ComPtr<IMFSample> produced =
        output.pSample == ours.get() ? ours : ComPtr<IMFSample>::attach(output.pSample);
    OutputResult result;
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
        result.kind = OutputResult::Kind::need_more_input;
        return result;
    }
    // No data came with this result; the output type has to be negotiated again before more is
    // fetched.
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        result.kind = OutputResult::Kind::stream_change;
        return result;
    }
    if (FAILED(hr)) {
        return failure(hr);
    }
    result.kind = OutputResult::Kind::sample;
    // Success without a sample leaves result.sample null, so callers have to check it even for
    // Kind::sample.
    if (produced) {
        result.sample = std::make_unique<MfSample>(std::move(produced));
    }
    return result;
}

Result<MediaTypePtr> MfTransform::output_available_type(std::uint32_t index) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = transform_->GetOutputAvailableType(0, index, type.put());
    // Marks the end of the list: a null pointer, not an error, so a caller can count index up from
    // 0 until it gets null.
    if (hr == MF_E_NO_MORE_TYPES) {
        return MediaTypePtr();
    }
    if (FAILED(hr)) {
        return failure(hr);
    }
    return MediaTypePtr(std::make_unique<MfMediaType>(std::move(type)));
}

Result<MediaTypePtr> MfTransform::output_current_type() {
    ComPtr<IMFMediaType> type;
    if (HRESULT hr = transform_->GetOutputCurrentType(0, type.put()); FAILED(hr)) {
        return failure(hr);
    }
    return MediaTypePtr(std::make_unique<MfMediaType>(std::move(type)));
}

Status MfTransform::set_input_type(const MediaType& type) {
    const MfMediaType* native = as_mf_type(type);
    if (native == nullptr) {
        return Error{"not a Media Foundation media type"};
    }
    if (HRESULT hr = transform_->SetInputType(0, native->get(), 0); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

Status MfTransform::set_output_type(const MediaType& type) {
    const MfMediaType* native = as_mf_type(type);
    if (native == nullptr) {
        return Error{"not a Media Foundation media type"};
    }
    if (HRESULT hr = transform_->SetOutputType(0, native->get(), 0); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

// Makes a sample suitable as provided in process_output(); size is usually the one from
// output_stream_info().
Result<SamplePtr> MfTransform::create_output_sample(std::uint32_t size) {
    auto sample = create_empty_sample(size);
    if (!sample) {
        return sample.error();
    }
    return SamplePtr(std::make_unique<MfSample>(std::move(*sample)));
}

// Has to be called before process_input() of the frame meant to become the keyframe. Encoders
// without ICodecAPI give an error.
Status MfTransform::request_keyframe() {
    const ComPtr<ICodecAPI> codec_api = transform_.as<ICodecAPI>();
    if (!codec_api) {
        return Error{"the encoder has no codec properties"};
    }
    VARIANT value;
    VariantInit(&value);
    // The property expects a 32-bit unsigned value. A VARIANT of this type owns no memory, so it
    // needs no VariantClear.
    value.vt = VT_UI4;
    value.ulVal = 1;
    if (HRESULT hr = codec_api->SetValue(&win::codec_property::kForceKeyFrame, &value);
        FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

// Objects without IMFShutdown are left as they are. After Shutdown the transform is not to be used
// again, only released.
void MfTransform::shutdown_object() {
    if (auto shutdown = transform_.as<IMFShutdown>()) {
        shutdown->Shutdown();
    }
}

std::string friendly_name(IMFActivate* activate) {
    wchar_t* name = nullptr;
    UINT32 length = 0;
    if (activate == nullptr ||
        FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length)) ||
        name == nullptr) {
        return "unknown encoder";
    }
    // length excludes the terminator. The text is converted before the string, which the callee
    // allocated for us, is freed.
    std::string text = win::narrow(std::wstring_view(name, length));
    CoTaskMemFree(name);
    return text;
}

// Stores two 32-bit values in one attribute, the way Media Foundation keeps frame sizes and rates:
// 1920 and 1080 become 0x0000078000000438. The cast comes before the shift because shifting a
// 32-bit value by 32 is undefined.
HRESULT set_pair(IMFAttributes* attributes, const GUID& key, UINT32 high, UINT32 low) {
    return attributes->SetUINT64(key, (static_cast<UINT64>(high) << 32) | low);
}

}  // namespace glintora::mf
