// Audio capture on Windows: WASAPI in shared mode, render endpoints in
// loopback, polled (no event handle).
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstring>

#include "capture/audio_source.h"
#include "capture/audio_source_device.h"
#include "capture/capture_rules.h"
#include "win/base/com_apartment.h"
#include "win/capture/dxgi_hresult.h"
#include "win/capture/wasapi_endpoint_name.h"

namespace glintora {
namespace {

using Microsoft::WRL::ComPtr;
using win::hresult_error;

constexpr REFERENCE_TIME kBufferDuration = 2'000'000;  // 200 ms

struct CoTaskMemDeleter {
    void operator()(void* p) const { CoTaskMemFree(p); }
};

WaveFormatFields fields_of(const WAVEFORMATEX* format) {
    WaveFormatFields fields;
    fields.format_tag = format->wFormatTag;
    fields.bits_per_sample = format->wBitsPerSample;
    fields.extra_size = format->cbSize;
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        std::memcpy(fields.sub_format.data(), &extensible->SubFormat, 16);
    }
    return fields;
}

class WasapiStream final : public AudioCaptureStream {
  public:
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    std::string name;
    bool is_loopback = false;
    AudioStreamFormat stream_format;
    bool started = false;
    UINT32 held_frames = 0;

    ~WasapiStream() override {
        if (started) {
            client->Stop();
        }
    }

    const std::string& friendly_name() const override { return name; }
    bool loopback() const override { return is_loopback; }
    AudioStreamFormat format() const override { return stream_format; }

    Status start() override {
        HRESULT hr = client->GetService(__uuidof(IAudioCaptureClient),
                                        reinterpret_cast<void**>(capture.GetAddressOf()));
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (!capture) {
            return hresult_error(E_POINTER);
        }
        hr = client->Start();
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        started = true;
        return {};
    }

    Result<std::optional<AudioPacket>> next_packet() override {
        UINT32 size = 0;
        HRESULT hr = capture->GetNextPacketSize(&size);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (size == 0) {
            return std::optional<AudioPacket>();
        }
        UINT32 padding = 0;
        hr = client->GetCurrentPadding(&padding);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 device_position = 0;
        UINT64 qpc_position = 0;
        hr = capture->GetBuffer(&data, &frames, &flags, &device_position, &qpc_position);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        held_frames = frames;
        AudioPacket packet;
        const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr;
        packet.data = silent ? nullptr : data;
        packet.bytes = silent ? 0
                              : std::size_t{frames} * stream_format.channels *
                                    bytes_per_sample(stream_format.format);
        packet.frames = frames;
        packet.queued = padding;
        if (qpc_position != 0 && (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0) {
            packet.device_time = static_cast<std::int64_t>(qpc_position);
        }
        packet.discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
        return std::optional<AudioPacket>(packet);
    }

    Status release_packet() override {
        const HRESULT hr = capture->ReleaseBuffer(held_frames);
        held_frames = 0;
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        return {};
    }
};

class WasapiCapture final : public AudioCapture {
  public:
    WasapiCapture() = default;

    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                     const std::atomic<bool>&) override {
        auto stream = std::make_unique<WasapiStream>();
        ComPtr<IMMDeviceEnumerator> enumerator;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(enumerator.GetAddressOf()));
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (!enumerator) {
            return hresult_error(E_POINTER);
        }
        switch (classify_source_id(id)) {
            case SourceKind::DefaultOutput:
                hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole,
                                                         stream->device.GetAddressOf());
                stream->is_loopback = true;
                break;
            case SourceKind::DefaultInput:
                hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole,
                                                         stream->device.GetAddressOf());
                break;
            case SourceKind::Endpoint: {
                const std::wstring wide = win::wide_from_utf8(id);
                hr = enumerator->GetDevice(wide.c_str(), stream->device.GetAddressOf());
                if (SUCCEEDED(hr) && stream->device) {
                    ComPtr<IMMEndpoint> endpoint;
                    hr = stream->device.As(&endpoint);
                    EDataFlow flow = eCapture;
                    if (SUCCEEDED(hr)) {
                        hr = endpoint->GetDataFlow(&flow);
                    }
                    stream->is_loopback = flow == eRender;
                }
                break;
            }
        }
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (!stream->device) {
            return hresult_error(E_POINTER);
        }
        stream->name = win::endpoint_friendly_name(stream->device.Get());

        hr = stream->device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                      reinterpret_cast<void**>(stream->client.GetAddressOf()));
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (!stream->client) {
            return hresult_error(E_POINTER);
        }
        WAVEFORMATEX* raw_format = nullptr;
        hr = stream->client->GetMixFormat(&raw_format);
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (raw_format == nullptr) {
            return hresult_error(E_POINTER);
        }
        std::unique_ptr<WAVEFORMATEX, CoTaskMemDeleter> mix_format(raw_format);
        const auto sample_format = classify_wave_format(fields_of(mix_format.get()));
        stream->stream_format =
            AudioStreamFormat{sample_format.value_or(SampleFormat::F32), mix_format->nChannels,
                              mix_format->nSamplesPerSec};
        hr = stream->client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                        stream->is_loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0,
                                        kBufferDuration, 0, mix_format.get(), nullptr);
        mix_format.reset();
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        if (!sample_format) {
            return hresult_error(static_cast<HRESULT>(kUnsupportedFormatCode),
                                 kUnsupportedFormatMessage);
        }
        return std::unique_ptr<AudioCaptureStream>(std::move(stream));
    }

  private:
    // The capture thread's COM apartment, for as long as this object lives.
    win::MtaGuard apartment_;
};

}  // namespace

std::unique_ptr<AudioCapture> create_audio_capture() {
    return std::make_unique<WasapiCapture>();
}

}  // namespace glintora
