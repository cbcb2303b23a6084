// The system's AAC encoder MFT: 48 kHz stereo 16-bit PCM in, raw AAC out.

#include <vector>

#include "capture/aac_block_runner.h"
#include "capture/audio_codecs.h"
#include "win/capture/encoders.h"

namespace glintora::win {
namespace {

Result<ComPtr<IMFMediaType>> audio_type(const GUID& subtype) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kAacSampleRate);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, kAacChannels);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return type;
}

}  // namespace

Result<ComPtr<IMFMediaType>> aac_input_type() {
    auto type = audio_type(mf::subtype_guid(subtype::kPcm));
    if (!type) {
        return type;
    }
    HRESULT hr = (*type)->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
    if (SUCCEEDED(hr)) {
        hr = (*type)->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 192'000);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return type;
}

Result<ComPtr<IMFMediaType>> aac_output_type(std::uint32_t bitrate_kbps) {
    auto type = audio_type(mf::subtype_guid(subtype::kAac));
    if (!type) {
        return type;
    }
    HRESULT hr = (*type)->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                                    static_cast<UINT32>(bitrate_kbps * 1000u / 8u));
    if (SUCCEEDED(hr)) {
        hr = (*type)->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);  // raw frames, no ADTS
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return type;
}

}  // namespace glintora::win

namespace glintora {

Result<TransformRunner> create_aac_encoder_runner(std::uint32_t bitrate_kbps) {
    using win::ComPtr;
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Audio, mf::subtype_guid(subtype::kPcm)};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, mf::subtype_guid(subtype::kAac)};
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    HRESULT hr =
        MFTEnumEx(MFT_CATEGORY_AUDIO_ENCODER, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER,
                  &input, &output, &array, &count);
    std::vector<ComPtr<IMFActivate>> activations;
    if (SUCCEEDED(hr)) {
        for (UINT32 i = 0; i < count; ++i) {
            activations.push_back(ComPtr<IMFActivate>::attach(array[i]));
        }
        CoTaskMemFree(array);
    }
    if (activations.empty()) {
        return win::hresult_error("no AAC encoder", win::kCodecNotFoundHr);
    }
    ComPtr<IMFTransform> transform;
    if (hr = activations.front()->ActivateObject(__uuidof(IMFTransform), transform.put_void());
        FAILED(hr)) {
        return mf::failure(hr);
    }
    auto input_type = win::aac_input_type();
    if (!input_type) {
        return input_type.error();
    }
    if (hr = transform->SetInputType(0, input_type->get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    auto output_type = win::aac_output_type(bitrate_kbps);
    if (!output_type) {
        return output_type.error();
    }
    if (hr = transform->SetOutputType(0, output_type->get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    auto runner = TransformRunner::wrap(std::make_unique<mf::MfTransform>(transform), "AAC");
    if (!runner) {
        return runner.error();
    }
    if (auto status = runner->start_streaming(); !status) {
        return status.error();  // the runner shuts itself down
    }
    return runner;
}

Result<std::unique_ptr<AacBlockEncoder>> create_aac_block_encoder(std::uint32_t bitrate_kbps) {
    return make_runner_aac_block_encoder(bitrate_kbps);
}

}  // namespace glintora
