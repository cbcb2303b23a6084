// What an export needs from the platform: the thread's set-up, the graphics
// device, a video decoder, the encoder and the step that crops each decoded
// frame and converts it for the encoder. The job itself is written once over
// these and the transform seam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "capture/transform.h"
#include "capture/transform_runner.h"
#include "capture/video_encoder.h"
#include "page/app_services.h"

namespace glintora {

// How decoded frames become encoder input.
struct ConversionPlan {
    std::uint32_t source_width = 0;  // from the clip's sample description
    std::uint32_t source_height = 0;
    CropRect rect;  // the source pixels kept, as stored
    bool cropped = false;
    // The clockwise turn the kept pixels get (0, 90, 180, 270): a turned
    // clip is written upright, as players show it.
    std::uint16_t rotation = 0;
    std::uint32_t fps = 60;
    // Set for an export that must fit a size: the kept pixels, turned, are
    // scaled to this (even, the crop's shape kept). 0: no scaling.
    std::uint32_t scaled_width = 0;
    std::uint32_t scaled_height = 0;

    bool quarter_turn() const { return rotation == 90 || rotation == 270; }
    // The output: the kept pixels turned, or the scaled size.
    std::uint32_t output_width() const {
        return scaled_width != 0 ? scaled_width : (quarter_turn() ? rect.h : rect.w);
    }
    std::uint32_t output_height() const {
        return scaled_height != 0 ? scaled_height : (quarter_turn() ? rect.w : rect.h);
    }
    // The output before the turn: what the kept pixels are scaled to first.
    std::uint32_t unturned_width() const {
        return quarter_turn() ? output_height() : output_width();
    }
    std::uint32_t unturned_height() const {
        return quarter_turn() ? output_width() : output_height();
    }
};

// Crops, turns and converts decoded frames into NV12 frames of the output
// size (BT.709, limited range), in a form the encoder takes.
class FrameConverter {
  public:
    virtual ~FrameConverter() = default;
    // The converted frame; its time and duration are set by the caller.
    virtual Result<SamplePtr> convert(Sample& decoded) = 0;
};

class ExportMedia {
  public:
    virtual ~ExportMedia() = default;

    // The graphics device of this export; the error is the system's text.
    virtual Status open_device() = 0;

    // A streaming decoder for `codec` at the clip's size, trying every
    // candidate (rejections are logged). When none works the error is what
    // the user is told.
    virtual Result<TransformRunner> create_decoder(VideoCodec codec, std::uint32_t width,
                                                   std::uint32_t height) = 0;

    // A streaming encoder on this export's device.
    virtual Result<VideoEncoder> create_encoder(const VideoEncoderSettings& settings) = 0;

    // The conversion chain for `plan`, for an encoder that does (gpu) or
    // does not read graphics surfaces. The error is the system's text.
    virtual Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan& plan,
                                                                     bool encoder_gpu) = 0;
};

// Made on the export thread, first thing: platforms bind the thread's
// services to its lifetime.
using ExportMediaFactory = std::function<std::unique_ptr<ExportMedia>()>;

// The platform's media for exports (implemented per platform).
std::unique_ptr<ExportMedia> create_platform_export_media();

}  // namespace glintora
