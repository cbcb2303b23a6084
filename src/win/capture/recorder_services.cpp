// The recorder's Windows services: DXGI desktop duplication, WASAPI sources,
// and Media Foundation's video and AAC encoders.
#include <d3d11.h>
#include <dxgi.h>

#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/recorder.h"
#include "win/capture/encoders.h"
#include "win/capture/foreground_app.h"
#include "win/capture/mf_transform.h"

namespace glintora {
namespace {

// The duplication hands out NV12 textures; Media Foundation takes them as
// DXGI surface buffers.
class SurfaceFrameEncoder final : public ForwardingFrameEncoder {
  public:
    using ForwardingFrameEncoder::ForwardingFrameEncoder;
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        void* surface = frame.surface();
        // A frame without a surface, or one that is already an MfSample, goes on unchanged. What
        // remains is a texture held by some other Sample type, and that is the case wrapped below.
        if (surface == nullptr || dynamic_cast<mf::MfSample*>(&frame) != nullptr) {
            return inner().submit(frame, outputs);
        }
        // A failure here ends the submit with the error, before the inner encoder has seen the
        // frame.
        auto created = mf::create_surface_sample(static_cast<IUnknown*>(surface), 0);
        if (!created) {
            return created.error();
        }
        mf::MfSample wrapped(std::move(*created));
        // The new sample starts without timing, so time and duration are copied over from the
        // frame. A value the frame lacks stays unset instead of becoming 0.
        if (auto time = frame.time()) {
            wrapped.set_time(*time);
        }
        if (auto duration = frame.duration()) {
            wrapped.set_duration(*duration);
        }
        // The wrapper is a local that ends with this call, so whatever needs the sample for longer
        // must hold its own reference to the IMFSample.
        return inner().submit(wrapped, outputs);
    }
};

}  // namespace

// Layers the result: the Windows encoder, the FrameEncoder made from it by frame_encoder_from, and
// outermost the surface wrapper, so that textures are converted before they reach the transform.
Result<std::unique_ptr<FrameEncoder>> create_frame_encoder(const FrameEncoderRequest& request) {
    auto encoder =
        win::create_video_encoder(request.codec, static_cast<ID3D11Device*>(request.device),
                                  static_cast<IDXGIAdapter*>(request.adapter), request.width,
                                  request.height, request.fps, request.bitrate_kbps);
    if (!encoder) {
        return encoder.error();
    }
    return std::unique_ptr<FrameEncoder>(
        std::make_unique<SurfaceFrameEncoder>(frame_encoder_from(std::move(*encoder))));
}

// Stores the functions themselves. No device is opened and no encoder made until the recorder
// calls one.
RecorderServices platform_recorder_services() {
    RecorderServices services;
    services.desktop = create_desktop_capture;
    services.video_encoders = create_frame_encoder;
    services.audio = create_audio_capture;
    services.aac_encoders = create_aac_block_encoder;
    services.focused_app = win::foreground_app_name;
    return services;
}

}  // namespace glintora
