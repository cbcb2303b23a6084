// The hardware video encoder: the adapter's encoder MFTs in the system's
// order, configured for NV12 in and the codec out.

#include <codecapi.h>
#include <strmif.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/capture_rules.h"
#include "win/capture/encoders.h"

namespace glintora::win {
namespace {

// Returned by configure_candidate for an asynchronous transform that did not take the device
// manager.
constexpr HRESULT kAsyncWithoutD3D11 = static_cast<HRESULT>(0xC00D6D76);

// MFT_ENUM_ADAPTER_LUID (mfapi.h of newer SDKs).
constexpr GUID kEnumAdapterLuid = {
    0x1d39518c, 0xe220, 0x4da8, {0xa0, 0x7f, 0xba, 0x17, 0x25, 0x52, 0xd6, 0xb1}};

// MFTEnum2 (Windows 10 1703 and later), looked up at run time.
using MftEnum2 = HRESULT(WINAPI*)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*,
                                  const MFT_REGISTER_TYPE_INFO*, IMFAttributes*, IMFActivate***,
                                  UINT32*);

// GetModuleHandleW finds mfplat.dll only when it is already loaded, and takes no reference on it.
// Null means that the module or the export is absent, and encoder_candidates then skips the
// per-adapter search.
MftEnum2 find_mft_enum2() {
    HMODULE mfplat = GetModuleHandleW(L"mfplat.dll");
    if (mfplat == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<MftEnum2>(reinterpret_cast<void*>(GetProcAddress(mfplat, "MFTEnum2")));
}

// Moves an enumerated array into owning pointers and frees the array.
void take_activations(IMFActivate** array, UINT32 count, std::vector<ComPtr<IMFActivate>>& into) {
    for (UINT32 i = 0; i < count; ++i) {
        // attach takes over the reference the enumeration returned, so no extra AddRef or Release
        // is needed. The array block is a separate allocation, freed below even when count is 0.
        into.push_back(ComPtr<IMFActivate>::attach(array[i]));
    }
    CoTaskMemFree(array);
}

// Builds the list in the order create_video_encoder tries it: hardware encoders of the given
// adapter first, then, for H.264, the synchronous ones. Failed enumerations add nothing and are
// not reported, so an empty list is how the caller learns that nothing was found.
std::vector<ComPtr<IMFActivate>> encoder_candidates(VideoCodec codec, IDXGIAdapter* adapter) {
    std::vector<ComPtr<IMFActivate>> candidates;
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video,
                                        mf::subtype_guid(describe(codec).output_subtype)};
    ComPtr<IMFAttributes> attributes;
    DXGI_ADAPTER_DESC1 description{};
    ComPtr<IDXGIAdapter1> adapter1 =
        adapter != nullptr ? ComPtr<IDXGIAdapter>::share(adapter).as<IDXGIAdapter1>() : nullptr;
    const MftEnum2 enumerate = find_mft_enum2();
    // Each condition needs the ones before it: the LUID comes from GetDesc1, and the blob needs
    // the attribute store. With a null adapter, or one without IDXGIAdapter1, the hardware search
    // is left out altogether.
    if (enumerate != nullptr && adapter1 && SUCCEEDED(adapter1->GetDesc1(&description)) &&
        SUCCEEDED(MFCreateAttributes(attributes.put(), 1)) &&
        SUCCEEDED(attributes->SetBlob(kEnumAdapterLuid,
                                      reinterpret_cast<const UINT8*>(&description.AdapterLuid),
                                      sizeof description.AdapterLuid))) {
        IMFActivate** array = nullptr;
        UINT32 count = 0;
        if (SUCCEEDED(enumerate(MFT_CATEGORY_VIDEO_ENCODER,
                                MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
                                &output, attributes.get(), &array, &count))) {
            take_activations(array, count, candidates);
        }
    }
    if (codec == VideoCodec::H264) {
        // A synchronous software encoder is the last resort.
        IMFActivate** array = nullptr;
        UINT32 count = 0;
        // This search takes no adapter filter. Its results are appended, so they are tried after
        // any hardware encoder found above.
        if (SUCCEEDED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                                MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
                                &output, &array, &count))) {
            take_activations(array, count, candidates);
        }
    }
    return candidates;
}

// The results are ignored, so a type that refuses a colour attribute is still used. Both the input
// and the output type get the same four values, which keeps the two descriptions in agreement.
void set_colours(IMFMediaType* type) {
    type->SetUINT32(MF_MT_YUV_MATRIX, kYuvMatrixBt709);
    type->SetUINT32(MF_MT_VIDEO_PRIMARIES, kPrimariesBt709);
    type->SetUINT32(MF_MT_TRANSFER_FUNCTION, kTransferBt709);
    type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, kNominalRange16To235);
}

// Size, rate, aspect and interlace mode, shared by both types.
HRESULT set_picture(IMFMediaType* type, const VideoEncoderSettings& settings) {
    HRESULT hr = mf::set_pair(type, MF_MT_FRAME_SIZE, settings.width, settings.height);
    if (SUCCEEDED(hr)) {
        hr = mf::set_pair(type, MF_MT_FRAME_RATE, settings.fps, 1);
    }
    if (SUCCEEDED(hr)) {
        hr = mf::set_pair(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    }
    return hr;
}

// What configure_candidate leaves behind, on failure too. A runner that is present after an error
// tells create_video_encoder that there is something to shut down; gpu is true once the transform
// has accepted the device manager.
struct Candidate {
    std::optional<TransformRunner> runner;
    bool gpu = false;
};

// Takes one activation object all the way to a streaming encoder: activate, wrap, hand over the
// device manager, set properties, output type, input type, start. The first step that must succeed
// and does not ends the attempt with its error, and the caller goes on to the next candidate.
Status configure_candidate(IMFActivate* activate, const std::string& name,
                           IMFDXGIDeviceManager* manager, const VideoEncoderSettings& settings,
                           Candidate& candidate) {
    auto activated = mf::activate_transform(activate);
    if (!activated) {
        return activated.error();
    }
    ComPtr<IMFTransform> transform = activated->transform;
    const bool aware = activated->d3d11_aware;
    auto wrapped = TransformRunner::wrap(std::make_unique<mf::MfTransform>(transform), name);
    if (!wrapped) {
        return wrapped.error();
    }
    // Stored in the candidate before the remaining steps, so that the caller can shut the runner
    // down if one of them fails.
    candidate.runner.emplace(std::move(wrapped).value());
    TransformRunner& runner = *candidate.runner;
    // The manager is offered before the media types are set, since the transform has to know its
    // device when it negotiates them. A refusal is not an error in itself; it leaves gpu false.
    if (aware && SUCCEEDED(transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                                     reinterpret_cast<ULONG_PTR>(manager)))) {
        candidate.gpu = true;
    }
    // Without the manager a synchronous transform can still run on memory samples, so only the
    // asynchronous kind is turned away here.
    if (!candidate.gpu && runner.asynchronous()) {
        return hresult_error("async encoder without D3D11 support", kAsyncWithoutD3D11);
    }
    const EncoderControls controls = encoder_controls(settings);
    // A transform without ICodecAPI gives a null pointer, which set_codec_properties accepts by
    // doing nothing.
    const ComPtr<ICodecAPI> codec_api = transform.as<ICodecAPI>();
    set_codec_properties(codec_api.get(), controls);

    auto output = video_output_type(settings);
    if (!output) {
        return output.error();
    }
    // The output type goes first: Media Foundation's encoders generally need it before they accept
    // an input type.
    if (HRESULT hr = transform->SetOutputType(0, output->get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    auto input = video_input_type(settings);
    if (!input) {
        return input.error();
    }
    if (HRESULT hr = transform->SetInputType(0, input->get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    // Some encoders reset their properties when the types are set.
    set_codec_properties(codec_api.get(), controls);
    return runner.start_streaming();
}

}  // namespace

// Describes the compressed stream. Unlike the input type it carries the average bitrate and the
// codec profile. The colour attributes are added last, after the required ones have all succeeded.
Result<ComPtr<IMFMediaType>> video_output_type(const VideoEncoderSettings& settings) {
    const CodecDescription codec = describe(settings.codec);
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_SUBTYPE, mf::subtype_guid(codec.output_subtype));
    }
    if (SUCCEEDED(hr)) {
        // This is the same mean bitrate that set_codec_properties sends through ICodecAPI, as both
        // take it from encoder_controls.
        hr = type->SetUINT32(MF_MT_AVG_BITRATE, encoder_controls(settings).mean_bitrate);
    }
    if (SUCCEEDED(hr)) {
        hr = set_picture(type.get(), settings);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_MPEG2_PROFILE, codec.mpeg2_profile);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    set_colours(type.get());
    return type;
}

// Describes the raw NV12 frames. Size, rate and colours come from the same helpers as the output
// type, so the two cannot drift apart.
Result<ComPtr<IMFMediaType>> video_input_type(const VideoEncoderSettings& settings) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_SUBTYPE, mf::subtype_guid(subtype::kNv12));
    }
    if (SUCCEEDED(hr)) {
        hr = set_picture(type.get(), settings);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    set_colours(type.get());
    return type;
}

// Applies the controls one by one, and a refused property does not stop the rest. It can be called
// repeatedly, as configure_candidate does on either side of setting the types.
void set_codec_properties(ICodecAPI* codec_api, const EncoderControls& controls) {
    if (codec_api == nullptr) {
        return;
    }
    // The value travels as an unsigned 32-bit VARIANT. That type owns no memory, so no
    // VariantClear is needed.
    auto set_u32 = [codec_api](const GUID& key, std::uint32_t value) {
        VARIANT variant;
        VariantInit(&variant);
        variant.vt = VT_UI4;
        variant.ulVal = value;
        return codec_api->SetValue(&key, &variant);
    };
    set_u32(codec_property::kRateControlMode, controls.rate_control_mode);
    set_u32(codec_property::kMeanBitRate, controls.mean_bitrate);
    // Keyframes are guaranteed by the capture thread's clock-time requests;
    // an encoder that refuses the interval is still worth a line in the log.
    if (HRESULT hr = set_u32(codec_property::kGopSize, controls.gop_size); FAILED(hr)) {
        log_line(format_platform_error("video: the encoder refused a keyframe interval of " +
                                           std::to_string(controls.gop_size) +
                                           " frames; keyframes follow the forced requests alone",
                                       static_cast<std::uint32_t>(hr)));
    }
    set_u32(codec_property::kBPictureCount, controls.b_picture_count);
    VARIANT low_latency;
    VariantInit(&low_latency);
    low_latency.vt = VT_BOOL;
    // A VARIANT boolean is -1 for true, not 1, so the C++ bool is translated instead of assigned.
    low_latency.boolVal = controls.low_latency ? VARIANT_TRUE : VARIANT_FALSE;
    codec_api->SetValue(&codec_property::kLowLatencyMode, &low_latency);
    set_u32(codec_property::kQualityVsSpeed, controls.quality_vs_speed);
}

// Tries the candidates in order and returns the first that starts streaming. If none does, the
// error of the last one is returned, while the log has a line for each rejection.
Result<VideoEncoder> create_video_encoder(VideoCodec codec, ID3D11Device* device,
                                          IDXGIAdapter* adapter, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t fps,
                                          std::uint32_t bitrate_kbps) {
    const VideoEncoderSettings settings{codec, width, height, fps, bitrate_kbps};
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    if (HRESULT hr = MFCreateDXGIDeviceManager(&token, manager.put()); FAILED(hr)) {
        return mf::failure(hr);
    }
    // ResetDevice accepts just the token that came with this manager. All candidates share the one
    // manager, and with it the one device.
    if (HRESULT hr = manager->ResetDevice(device, token); FAILED(hr)) {
        return mf::failure(hr);
    }

    std::vector<ComPtr<IMFActivate>> candidates = encoder_candidates(codec, adapter);
    if (candidates.empty()) {
        return hresult_error("no hardware encoder for this codec", kCodecNotFoundHr);
    }
    std::optional<Error> last_error;
    for (const auto& activate : candidates) {
        const std::string name = mf::friendly_name(activate.get());
        // Made afresh for each attempt, so a runner or gpu flag from a rejected encoder cannot
        // carry over.
        Candidate candidate;
        auto status = configure_candidate(activate.get(), name, manager.get(), settings, candidate);
        if (status) {
            // The encoder receives this as its resources, a shared holder with its own reference
            // to the manager, because the local one ends with this function.
            auto resources = std::make_shared<ComPtr<IMFDXGIDeviceManager>>(manager);
            // Read before the runner is moved into the encoder on the next line.
            const bool software = !candidate.runner->asynchronous();
            VideoEncoder encoder(std::move(*candidate.runner), codec, candidate.gpu,
                                 std::move(resources));
            // Hardware encoders are asynchronous; the synchronous last resort
            // is Microsoft's software H.264 encoder.
            encoder.set_software(software);
            return encoder;
        }
        log_line("encoder '" + name + "' rejected: " + status.message());
        // The runner is absent when activation or wrapping failed. The activation object is shut
        // down in either case, after the runner, so the rejected transform is let go before the
        // next one is tried.
        if (candidate.runner) {
            candidate.runner->shutdown();
        }
        activate->ShutdownObject();
        last_error = status.error();
    }
    // Always set here: the list was not empty, and each pass through the loop either returns an
    // encoder or stores an error.
    return *last_error;
}

}  // namespace glintora::win
