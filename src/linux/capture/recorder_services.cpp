// The recorder's Linux services: X11 capture, PulseAudio sources, and
// libavcodec's video and AAC encoders.
#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/recorder.h"
#include "linux/capture/encoders.h"
#include "linux/capture/x11_active_window.h"

namespace glintora {

// Adapts create_video_encoder to the recorder's interface: the five request fields are copied
// over, any other setting keeps its default, and a failure goes back to the caller with its error
// unchanged.
Result<std::unique_ptr<FrameEncoder>> create_frame_encoder(const FrameEncoderRequest& request) {
    VideoEncoderSettings settings;
    settings.codec = request.codec;
    settings.width = request.width;
    settings.height = request.height;
    settings.fps = request.fps;
    settings.bitrate_kbps = request.bitrate_kbps;
    auto encoder = create_video_encoder(settings);
    if (!encoder) {
        return encoder.error();
    }
    return frame_encoder_from(std::move(*encoder));
}

// Fills the table with functions rather than objects, so no device or encoder is opened here; a
// capture or encoder comes into being when its entry is called.
RecorderServices platform_recorder_services() {
    RecorderServices services;
    services.desktop = create_desktop_capture;
    services.video_encoders = create_frame_encoder;
    services.audio = create_audio_capture;
    services.aac_encoders = create_aac_block_encoder;
    services.focused_app = focused_app_name;
    return services;
}

}  // namespace glintora
