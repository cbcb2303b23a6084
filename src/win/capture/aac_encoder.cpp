// The system's AAC encoder MFT: 48 kHz stereo 16-bit PCM in, raw AAC out.

#include <memory>
#include <utility>
#include <vector>

#include "capture/audio/aac_block_runner.h"
#include "capture/audio/audio_codecs.h"
#include "win/base/com_apartment.h"
#include "win/capture/encoders.h"

namespace glintora::win {
namespace {

// Holds the attributes the PCM and AAC types have in common; aac_input_type() and
// aac_output_type() add their own afterwards. Each step runs only while hr is still a success, so
// the first failure is the one returned and no half-filled type gets out.
Result<ComPtr<IMFMediaType>> audio_type(const GUID& subtype, std::uint32_t channels) {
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
        hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return type;
}

}  // namespace

// PCM needs its byte layout spelled out on top of the shared attributes. Stereo gives a block
// alignment of 2 * 2 = 4 bytes and 48000 * 2 * 2 = 192000 bytes per second; the two values must
// agree with each other and with the channel count.
Result<ComPtr<IMFMediaType>> aac_input_type(std::uint32_t channels) {
    auto type = audio_type(mf::subtype_guid(subtype::kPcm), channels);
    if (!type) {
        return type;
    }
    // 16-bit samples: two bytes per channel and frame.
    HRESULT hr = (*type)->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 2 * channels);
    if (SUCCEEDED(hr)) {
        hr = (*type)->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kAacSampleRate * 2 * channels);
    }
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return type;
}

Result<ComPtr<IMFMediaType>> aac_output_type(std::uint32_t bitrate_kbps, std::uint32_t channels) {
    auto type = audio_type(mf::subtype_guid(subtype::kAac), channels);
    if (!type) {
        return type;
    }
    // The attribute counts bytes per second, not kilobits: 128 kbps becomes 128 * 1000 / 8 =
    // 16000.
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

// Finds an encoder, activates it, sets both stream types and only then wraps and starts it, since
// a transform cannot stream before its types are set. Any failing step returns its error, and the
// ComPtrs release what was made so far.
Result<TransformRunner> create_aac_encoder_runner(std::uint32_t bitrate_kbps,
                                                  std::uint32_t channels) {
    using win::ComPtr;
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Audio, mf::subtype_guid(subtype::kPcm)};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, mf::subtype_guid(subtype::kAac)};
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    // Only synchronous transforms are asked for. The list comes back sorted, which is why the
    // first entry is the one activated below.
    HRESULT hr =
        MFTEnumEx(MFT_CATEGORY_AUDIO_ENCODER, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER,
                  &input, &output, &array, &count);
    std::vector<ComPtr<IMFActivate>> activations;
    if (SUCCEEDED(hr)) {
        for (UINT32 i = 0; i < count; ++i) {
            // Each entry already carries a reference owned by the caller. attach() takes it over
            // without adding another; the array that held the pointers is a separate allocation,
            // freed after the loop.
            activations.push_back(ComPtr<IMFActivate>::attach(array[i]));
        }
        CoTaskMemFree(array);
    }
    // A failed enumeration and one without a match both end here, with the same error.
    if (activations.empty()) {
        return win::hresult_error("no AAC encoder", win::kCodecNotFoundHr);
    }
    ComPtr<IMFTransform> transform;
    if (hr = activations.front()->ActivateObject(__uuidof(IMFTransform), transform.put_void());
        FAILED(hr)) {
        return mf::failure(hr);
    }
    auto input_type = win::aac_input_type(channels);
    if (!input_type) {
        return input_type.error();
    }
    if (hr = transform->SetInputType(0, input_type->get(), 0); FAILED(hr)) {
        return mf::failure(hr);
    }
    auto output_type = win::aac_output_type(bitrate_kbps, channels);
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

namespace {

// The encoder together with the COM apartment of the thread that made it
// (the audio encode thread, or the export's): Media Foundation's enumeration
// and activation need the thread to be in one.
class ApartmentAacBlockEncoder final : public AacBlockEncoder {
  public:
    // Must succeed before encode_pcm() is called, because inner_ is null until then.
    Status open(std::uint32_t bitrate_kbps) {
        auto encoder = make_runner_aac_block_encoder(bitrate_kbps);
        if (!encoder) {
            return encoder.error();
        }
        inner_ = std::move(*encoder);
        return {};
    }
    // The span's fixed length makes a block of any other size a type error: kAacBlockFrames frames
    // of two samples each.
    Result<std::vector<EncodedOutput>> encode_pcm(
        std::span<const std::int16_t, 2 * kAacBlockFrames> pcm, std::int64_t time_hns) override {
        return inner_->encode_pcm(pcm, time_hns);
    }

  private:
    // Declared first: released after the encoder.
    win::MtaGuard apartment_;
    std::unique_ptr<AacBlockEncoder> inner_;
};

}  // namespace

// Constructing the object sets up its apartment member first, so open() makes the encoder with
// that already in place. If open() fails, the object is destroyed here and the caller gets only
// the error.
Result<std::unique_ptr<AacBlockEncoder>> create_aac_block_encoder(std::uint32_t bitrate_kbps) {
    auto encoder = std::make_unique<ApartmentAacBlockEncoder>();
    if (auto status = encoder->open(bitrate_kbps); !status) {
        return status.error();
    }
    return std::unique_ptr<AacBlockEncoder>(std::move(encoder));
}

}  // namespace glintora
