/*
 * Finds Media Foundation decoders and brings them to the point where they accept data. For video,
 * the candidates are tried in order until one takes the codec and size, offers NV12 and starts
 * streaming; each rejected one is logged and shut down. For AAC, only the first candidate is used,
 * and its output type is picked by channel count and sample format. In both paths the input type
 * is set before output types are listed, because a decoder derives its output types from its
 * input.
 */
#include "win/export/decoders.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/audio/audio_codecs.h"
#include "media/aac_config.h"

namespace glintora::win {
namespace {

// Returns an empty list when the enumeration fails, so callers treat a failure and "nothing found"
// alike.
std::vector<ComPtr<IMFActivate>> enumerate(const GUID& category, UINT32 flags,
                                           const MFT_REGISTER_TYPE_INFO& input,
                                           const MFT_REGISTER_TYPE_INFO& output) {
    std::vector<ComPtr<IMFActivate>> activations;
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    if (SUCCEEDED(MFTEnumEx(category, flags, &input, &output, &array, &count))) {
        for (UINT32 i = 0; i < count; ++i) {
            // The array arrives with one reference per entry. attach takes that reference over
            // without adding another, and the array memory itself is freed separately below.
            activations.push_back(ComPtr<IMFActivate>::attach(array[i]));
        }
        CoTaskMemFree(array);
    }
    return activations;
}

// Works in a fixed order: activate, wrap, set the device manager, set the input type, pick the
// output type, start. On failure `decoder` may already hold a value, and the caller must then shut
// its runner down.
Status configure_decoder(IMFActivate* activate, const std::string& name, VideoCodec codec,
                         std::uint32_t width, std::uint32_t height, IMFDXGIDeviceManager* manager,
                         std::optional<VideoDecoder>& decoder) {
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
    // Filled before the remaining steps, so that a later failure still leaves the caller a runner
    // to shut down. If activation or wrapping failed, `decoder` stays empty.
    decoder.emplace(VideoDecoder{std::move(wrapped).value(), aware});
    decoder->runner.set_preferred_subtype(subtype::kNv12);
    // The manager is passed on before any media type is set, so the decoder knows its device when
    // the types are negotiated. Decoders that are not D3D11-aware are set up without it.
    if (aware) {
        if (HRESULT hr = transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                                   reinterpret_cast<ULONG_PTR>(manager));
            FAILED(hr)) {
            return mf::failure(hr);
        }
    }
    ComPtr<IMFMediaType> input;
    // From here each step runs only if the previous one succeeded, so `hr` keeps the first failure
    // and one check after the chain reports it.
    HRESULT hr = MFCreateMediaType(input.put());
    if (SUCCEEDED(hr)) {
        hr = input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    }
    if (SUCCEEDED(hr)) {
        // The codec's output_subtype is the compressed format, which is what a decoder takes as
        // input.
        hr = input->SetGUID(MF_MT_SUBTYPE, mf::subtype_guid(describe(codec).output_subtype));
    }
    if (SUCCEEDED(hr)) {
        hr = mf::set_pair(input.get(), MF_MT_FRAME_SIZE, width, height);
    }
    if (SUCCEEDED(hr)) {
        hr = input->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    }
    if (SUCCEEDED(hr)) {
        hr = transform->SetInputType(0, input.get(), 0);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    // The loop has no count to stop at: it ends when NV12 is found or when the decoder returns an
    // error for an index past its last type.
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> type;
        hr = transform->GetOutputAvailableType(0, index, type.put());
        if (FAILED(hr)) {
            return mf::failure(hr);  // the list ended without NV12
        }
        if (mf::MfMediaType(type).subtype() == subtype::kNv12) {
            if (hr = transform->SetOutputType(0, type.get(), 0); FAILED(hr)) {
                return mf::failure(hr);
            }
            break;
        }
    }
    return decoder->runner.start_streaming();
}

}  // namespace

std::string_view no_decoder_message(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Hevc:
            return "Editing HEVC clips needs the \"HEVC Video Extensions\" from the Microsoft "
                   "Store.";
        case VideoCodec::Av1:
            return "Editing AV1 clips needs the free \"AV1 Video Extension\" from the Microsoft "
                   "Store.";
        case VideoCodec::H264:
            // H.264 shares the final return, which also gives the function a result for a value
            // that matches no case.
            break;
    }
    return "No H.264 decoder is available on this PC.";
}

Result<VideoDecoder> create_video_decoder(VideoCodec codec, std::uint32_t width,
                                          std::uint32_t height, IMFDXGIDeviceManager* manager) {
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video,
                                       mf::subtype_guid(describe(codec).output_subtype)};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, mf::subtype_guid(subtype::kNv12)};
    // Synchronous, asynchronous and hardware decoders are all asked for, sorted by Media
    // Foundation, so the loop below tries the preferred ones first. Filtering on both types leaves
    // out decoders not registered for NV12 output.
    const auto candidates = enumerate(MFT_CATEGORY_VIDEO_DECODER,
                                      MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT |
                                          MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                                      input, output);
    for (const auto& activate : candidates) {
        const std::string name = mf::friendly_name(activate.get());
        std::optional<VideoDecoder> decoder;
        auto status =
            configure_decoder(activate.get(), name, codec, width, height, manager, decoder);
        if (status) {
            return std::move(*decoder);
        }
        log_line("decoder '" + name + "' rejected: " + status.message());
        // The runner is shut down before the activation object that created its transform. The
        // next candidate then starts with a fresh, empty `decoder`.
        if (decoder) {
            decoder->runner.shutdown();
        }
        activate->ShutdownObject();
    }
    // Reached when there were no candidates or when each was rejected. The caller gets the general
    // message for the codec, while the individual reasons are only in the log.
    return Error{std::string(no_decoder_message(codec))};
}

Result<ComPtr<IMFMediaType>> aac_decoder_input_type(std::span<const std::uint8_t> config) {
    // HEAACWAVEINFO after its WAVEFORMATEX: payload type, profile-level
    // indication, structure type, two reserved fields; then the
    // AudioSpecificConfig (AAC-LC stereo by default).
    static constexpr UINT8 kStereoConfig[2] = {0x11, 0x90};
    const std::span<const std::uint8_t> used = config.empty() ? kStereoConfig : config;
    std::vector<UINT8> user_data = {0x00, 0x00, 0xFE, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The config follows the 12 fixed bytes directly, so the default 2-byte config gives a 14-byte
    // blob and a 5-byte config would give 17.
    user_data.insert(user_data.end(), used.begin(), used.end());
    const auto parsed = parse_aac_config(used);
    // A config that cannot be parsed, or that states 0 channels, falls back to kAacChannels.
    // create_aac_decoder_runner applies the same fallback when it picks an output type.
    const UINT32 channels = parsed && parsed->channels != 0 ? parsed->channels : kAacChannels;
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_SUBTYPE, mf::subtype_guid(subtype::kAac));
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kAacSampleRate);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    }
    if (SUCCEEDED(hr)) {
        hr =
            type->SetBlob(MF_MT_USER_DATA, user_data.data(), static_cast<UINT32>(user_data.size()));
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return type;
}

}  // namespace glintora::win

namespace glintora {

Result<TransformRunner> create_aac_decoder_runner(std::span<const std::uint8_t> config) {
    using win::ComPtr;
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Audio, mf::subtype_guid(subtype::kAac)};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, mf::subtype_guid(subtype::kFloat)};
    const auto candidates =
        win::enumerate(MFT_CATEGORY_AUDIO_DECODER,
                       MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER, input, output);
    if (candidates.empty()) {
        return win::hresult_error("no AAC decoder", win::kCodecNotFoundHr);
    }
    ComPtr<IMFTransform> transform;
    // Only the front candidate is activated; if it fails here or later, the error is returned and
    // no other decoder is tried.
    HRESULT hr = candidates.front()->ActivateObject(__uuidof(IMFTransform), transform.put_void());
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    auto type = win::aac_decoder_input_type(config);
    if (!type) {
        return type.error();
    }
    if (hr = transform->SetInputType(0, type->get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    // Float output, else the first 16-bit PCM type offered; with every
    // channel of the sound (the caller mixes it down itself).
    const auto parsed = parse_aac_config(config);
    const UINT32 channels = parsed && parsed->channels != 0 ? parsed->channels : kAacChannels;
    ComPtr<IMFMediaType> chosen;
    // A float type ends the search at once, while a PCM type is only remembered, and only the
    // first one. With 2 channels wanted and the offers PCM 2, float 6, float 2, the PCM type is
    // kept, the 6-channel type is skipped, and the last offer replaces the PCM one. Without that
    // last offer the PCM type would be used.
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> offered;
        if (FAILED(transform->GetOutputAvailableType(0, index, offered.put()))) {
            break;
        }
        UINT32 offered_channels = 0;
        // A type that does not state its channel count is skipped like one with the wrong count.
        if (FAILED(offered->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &offered_channels)) ||
            offered_channels != channels) {
            continue;
        }
        const auto code = mf::MfMediaType(offered).subtype();
        if (code == subtype::kFloat) {
            chosen = offered;
            break;
        }
        if (code == subtype::kPcm && !chosen) {
            chosen = offered;
        }
    }
    if (!chosen) {
        return win::hresult_error("AAC decoder has no PCM output", win::kCodecNotFoundHr);
    }
    if (hr = transform->SetOutputType(0, chosen.get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    auto runner =
        TransformRunner::wrap(std::make_unique<mf::MfTransform>(transform), "AAC decoder");
    if (!runner) {
        return runner.error();
    }
    // Streaming starts last, once both types are set on the transform that the runner wraps.
    if (auto status = runner->start_streaming(); !status) {
        return status.error();
    }
    return runner;
}

}  // namespace glintora
