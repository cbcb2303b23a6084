// Audio capture on Windows: WASAPI in shared mode, render endpoints in
// loopback, polled. A default source is registered for default-device
// changes while it is open. An application source records its process
// tree through process loopback (or, for "everything except", everything
// but it), and looks for the process twice a second while it is not
// running; it moves when the process appears or exits.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstring>

#include "base/log.h"
#include "capture/audio/audio_source.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture_rules.h"
#include "win/base/com_apartment.h"
#include "win/capture/dxgi_hresult.h"
#include "win/capture/wasapi_default_watch.h"
#include "win/capture/wasapi_endpoint_name.h"
#include "win/capture/wasapi_process_loopback.h"

namespace glintora {
namespace {

using Microsoft::WRL::ComPtr;
using win::hresult_error;

// REFERENCE_TIME counts 100 ns units, so 2,000,000 of them make 0.2 s. The capture thread has to
// poll well within that time or packets are lost.
constexpr REFERENCE_TIME kBufferDuration = 2'000'000;  // 200 ms
constexpr ULONGLONG kProcessLookMs = 500;

// Lets unique_ptr free what WASAPI and the device API allocate for the caller, here the mix format
// and the device ID.
struct CoTaskMemDeleter {
    void operator()(void* p) const { CoTaskMemFree(p); }
};

WaveFormatFields fields_of(const WAVEFORMATEX* format) {
    WaveFormatFields fields;
    fields.format_tag = format->wFormatTag;
    fields.bits_per_sample = format->wBitsPerSample;
    fields.extra_size = format->cbSize;
    // An extensible format has 22 bytes after the basic header: 2 for the sample union, 4 for the
    // channel mask and 16 for the subformat GUID. A smaller cbSize means the GUID may not be
    // there, so it is not read and sub_format keeps its initial value.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        std::memcpy(fields.sub_format.data(), &extensible->SubFormat, 16);
    }
    return fields;
}

// One open source. WasapiCapture::open fills the fields, then start() obtains the capture service,
// and next_packet() and release_packet() alternate while it runs. A stream without a client is an
// application source waiting for its process: it starts successfully and delivers no packets. The
// stream does not reopen itself; moved() tells its owner when to open the source again.
class WasapiStream final : public AudioCaptureStream {
  public:
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    std::string name;
    bool is_loopback = false;
    AudioStreamFormat stream_format;
    bool started = false;
    // Frame count of the packet now on loan from WASAPI, kept because release_packet must hand
    // back the same number.
    UINT32 held_frames = 0;
    std::shared_ptr<DefaultDeviceWatch> watch;  // default sources only
    // Declared after the watch, so it is destroyed first and the registration ends before the
    // stream drops its share of the watch.
    std::unique_ptr<win::DefaultDeviceRegistration> registration;
    // Application sources only: the identity, the process recorded (absent
    // while it does not run) and, for a recorded one, its handle.
    std::string app;
    bool app_except = false;
    std::optional<std::uint32_t> app_process;
    win::UniqueHandle process;
    win::UniqueHandle ready_event;  // process loopback delivers by event only
    // Tick count before which moved() does not list the processes again. The initial 0 makes a
    // waiting application look on its first call.
    ULONGLONG next_look = 0;

    ~WasapiStream() override {
        // started is set only once Start has succeeded, so a stream that was never started, or
        // failed to open, has nothing to stop and may have no client.
        if (started) {
            client->Stop();
        }
    }

    const std::string& friendly_name() const override { return name; }
    bool loopback() const override { return is_loopback; }
    AudioStreamFormat format() const override { return stream_format; }
    // Checks in turn for a changed default device, the exit of the recorded process and the
    // arrival of an awaited one. A source that records everything except an absent application can
    // move for the first reason or the last, since it follows the default output meanwhile.
    bool moved() override {
        if (watch && watch->moved()) {
            return true;
        }
        if (app.empty()) {
            return false;
        }
        if (app_process) {
            // A process handle becomes signalled when the process exits. The zero timeout makes
            // this a test that does not block.
            return process && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
        }
        const ULONGLONG now = GetTickCount64();
        // Listing the processes is costly next to a poll, so it is limited: a look at tick 10,000
        // puts the next one at 10,500, and calls in between answer false.
        if (now < next_look) {
            return false;
        }
        next_look = now + kProcessLookMs;
        return chosen_app_process(win::running_processes(), app).has_value();
    }
    // An "everything except" source is not waiting while its application is absent, because it
    // records the default output in that time.
    bool waiting() const override { return !app.empty() && !app_except && !app_process; }

    Status start() override {
        if (!client) {
            return {};  // waiting for the application
        }
        // GetService works only on an initialized client, which open has seen to before it returns
        // a stream that has one.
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

    // Hands out at most one packet, without copying: data points into WASAPI's own buffer and is
    // valid until release_packet. An empty optional means nothing is ready yet, or that the stream
    // waits for its application; it is not an error.
    Result<std::optional<AudioPacket>> next_packet() override {
        if (!capture) {
            return std::optional<AudioPacket>();
        }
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
        // For a recorded process a failed padding query is tolerated, as the value only fills the
        // packet's queued field. For a device it ends the read. The query comes before GetBuffer,
        // so returning here leaves no buffer on loan.
        if (FAILED(hr) && !app_process) {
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
        // With the silent flag the buffer's contents are to be ignored, so the packet carries no
        // data but keeps its frame count, and time still advances. Otherwise the size is frames
        // times channels times sample size: 480 frames of stereo 32-bit float are 480 * 2 * 4 =
        // 3840 bytes.
        const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr;
        packet.data = silent ? nullptr : data;
        packet.bytes = silent ? 0
                              : std::size_t{frames} * stream_format.channels *
                                    bytes_per_sample(stream_format.format);
        packet.frames = frames;
        packet.queued = padding;
        // WASAPI gives this position in 100 ns units. When it is 0 or flagged as unreliable,
        // device_time stays unset and the packet has no device timestamp.
        if (qpc_position != 0 && (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0) {
            packet.device_time = static_cast<std::int64_t>(qpc_position);
        }
        packet.discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
        return std::optional<AudioPacket>(packet);
    }

    // Must follow a packet from next_packet, and come before the next one is asked for: WASAPI
    // refuses a second GetBuffer while one is outstanding. The count is cleared even when the
    // release fails.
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

    // Resolves the source ID to a stream that is initialized but not started. Process loopback
    // takes its own path and returns early; the other sources find a device, activate a client and
    // use its mix format. An early error return destroys the half-filled stream, which releases
    // whatever it had acquired.
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                     const std::atomic<bool>& stop) override {
        auto stream = std::make_unique<WasapiStream>();
        SourceKind kind = classify_source_id(id);
        if (kind == SourceKind::Application || kind == SourceKind::AllExceptApplication) {
            const std::uint32_t build = win::windows_build();
            // Checked before the process list is read, so an unsupported system gives its message
            // whether or not the application is running.
            if (build < kProcessLoopbackBuild) {
                return Error{process_loopback_unsupported_message(build)};
            }
            stream->app = std::string(app_identity(id));
            stream->app_except = kind == SourceKind::AllExceptApplication;
            stream->name = stream->app;
            stream->is_loopback = true;
            const auto target = chosen_app_process(win::running_processes(), stream->app);
            if (target) {
                if (auto status = open_process_loopback(*stream, *target, stop); !status) {
                    return status.error();
                }
                return std::unique_ptr<AudioCaptureStream>(std::move(stream));
            }
            if (!stream->app_except) {
                return std::unique_ptr<AudioCaptureStream>(std::move(stream));  // waiting
            }
            // Everything except an application that does not run is
            // everything: the default output until it starts.
            stream->next_look = GetTickCount64() + kProcessLookMs;
            kind = SourceKind::DefaultOutput;
        }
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
        switch (kind) {
            case SourceKind::DefaultOutput:
                hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole,
                                                         stream->device.GetAddressOf());
                stream->is_loopback = true;
                break;
            case SourceKind::DefaultInput:
                hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole,
                                                         stream->device.GetAddressOf());
                break;
            // An application source has returned by now, and "everything except" has become
            // DefaultOutput, so in practice this branch serves Endpoint alone.
            case SourceKind::Application:
            case SourceKind::AllExceptApplication:
            case SourceKind::Endpoint: {
                const std::wstring wide = win::wide_from_utf8(id);
                hr = enumerator->GetDevice(wide.c_str(), stream->device.GetAddressOf());
                if (SUCCEEDED(hr) && stream->device) {
                    ComPtr<IMMEndpoint> endpoint;
                    // The direction is asked of the device itself, since an endpoint ID may name
                    // an output or an input. An output has to be opened in loopback, an input must
                    // not be.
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
        // A stream that stands in for "everything except" keeps the application's identity as its
        // name instead of taking the name of the output device.
        if (stream->app.empty()) {
            stream->name = win::endpoint_friendly_name(stream->device.Get());
        }
        // An endpoint chosen by ID stays on that device, so it gets no watch.
        if (kind != SourceKind::Endpoint) {
            follow_default(*stream, kind, enumerator);
        }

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
        // GetMixFormat allocates the block and leaves it to the caller. Owned here, it is freed on
        // the error returns too.
        std::unique_ptr<WAVEFORMATEX, CoTaskMemDeleter> mix_format(raw_format);
        const auto sample_format = classify_wave_format(fields_of(mix_format.get()));
        // An unrecognised format is stored as F32 for the moment; the check after Initialize
        // rejects it, so such a stream is never returned.
        stream->stream_format =
            AudioStreamFormat{sample_format.value_or(SampleFormat::F32), mix_format->nChannels,
                              mix_format->nSamplesPerSec};
        // In shared mode the device period must be 0. No event flag is given, because these
        // streams are polled.
        hr = stream->client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                        stream->is_loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0,
                                        kBufferDuration, 0, mix_format.get(), nullptr);
        mix_format.reset();
        if (FAILED(hr)) {
            return hresult_error(hr);
        }
        // Tested after Initialize, so a device that cannot be opened reports its own error rather
        // than an unsupported format.
        if (!sample_format) {
            return hresult_error(static_cast<HRESULT>(kUnsupportedFormatCode),
                                 kUnsupportedFormatMessage);
        }
        return std::unique_ptr<AudioCaptureStream>(std::move(stream));
    }

  private:
    // Process loopback has no mix format to ask for: it converts to the
    // format given, here the mixer's own.
    static Status open_process_loopback(WasapiStream& stream, std::uint32_t target,
                                        const std::atomic<bool>& stop) {
        // The stop flag is passed along to the activation. The stream's fields are filled in only
        // after it has succeeded.
        auto client = win::activate_process_loopback(target, stream.app_except, stop);
        if (!client) {
            return client.error();
        }
        stream.client = std::move(*client);
        // Setting app_process switches moved() from looking for the process to watching for its
        // exit, and lets next_packet tolerate a failed padding query.
        stream.app_process = target;
        // SYNCHRONIZE is the one right that waiting on the process requires.
        stream.process.reset(OpenProcess(SYNCHRONIZE, FALSE, target));
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        format.nChannels = 2;
        format.nSamplesPerSec = 48'000;
        format.wBitsPerSample = 32;
        // 2 channels of 32 bits make 2 * 32 / 8 = 8 bytes a frame, and 48,000 frames a second make
        // 384,000 bytes a second. WASAPI expects these derived fields to agree with the others.
        format.nBlockAlign = format.nChannels * format.wBitsPerSample / 8;
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        // Has to describe the same format as the structure above, because next_packet computes
        // packet sizes from it.
        stream.stream_format = AudioStreamFormat{SampleFormat::F32, 2, 48'000};
        HRESULT hr = stream.client->Initialize(
            AUDCLNT_SHAREMODE_SHARED,
            AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
            kBufferDuration, 0, &format, nullptr);
        if (FAILED(hr)) {
            return win::hresult_error(hr);
        }
        // Required by the event-driven mode; the thread still polls.
        stream.ready_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!stream.ready_event) {
            return win::hresult_error(HRESULT_FROM_WIN32(GetLastError()));
        }
        // With the event flag set, Start fails unless a handle has been given, and the handle can
        // be given only after Initialize.
        hr = stream.client->SetEventHandle(stream.ready_event.get());
        if (FAILED(hr)) {
            return win::hresult_error(hr);
        }
        return {};
    }

    // Without the registration the source still records, on the device
    // that was default when it opened.
    static void follow_default(WasapiStream& stream, SourceKind kind,
                               const ComPtr<IMMDeviceEnumerator>& enumerator) {
        LPWSTR raw_id = nullptr;
        const HRESULT hr = stream.device->GetId(&raw_id);
        if (FAILED(hr) || raw_id == nullptr) {
            log_line("audio: cannot follow the default device: " +
                     win::hresult_error(FAILED(hr) ? hr : E_POINTER).message);
            return;
        }
        std::unique_ptr<wchar_t, CoTaskMemDeleter> id(raw_id);
        // The watch receives the ID of the device actually opened, along with whether the source
        // is the default output or input.
        stream.watch = std::make_shared<DefaultDeviceWatch>(kind, win::utf8_from_wide(id.get()));
        auto registration = win::DefaultDeviceRegistration::create(enumerator, stream.watch);
        if (!registration) {
            log_line("audio: cannot follow the default device: " + registration.message());
            // Dropping the watch makes moved() skip the default-device check.
            stream.watch.reset();
            return;
        }
        stream.registration = std::move(*registration);
    }

    // The capture thread's COM apartment, for as long as this object lives.
    win::MtaGuard apartment_;
};

}  // namespace

std::unique_ptr<AudioCapture> create_audio_capture() {
    return std::make_unique<WasapiCapture>();
}

}  // namespace glintora
