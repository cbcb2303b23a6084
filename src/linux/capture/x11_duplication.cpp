// The desktop capture seam on X11: one X11Desktop per pipeline run, its
// image scaled and converted to NV12 by libswscale at the output size.
#include <optional>

#include "capture/capture.h"
#include "capture/transform.h"
#include "linux/capture/capture_choice.h"
#include "linux/capture/ffmpeg_transform.h"
#include "linux/capture/x11_desktop.h"
#include "linux/capture/x11_frame_converter.h"

namespace glintora {
namespace {

// Joins a desktop and a converter behind the DesktopDuplication interface. acquire() only passes
// the wait on; the pixels are fetched and converted in convert(), which needs a successful
// prepare_output() first because the output size is not known at construction.
class X11Duplication final : public DesktopDuplication {
  public:
    explicit X11Duplication(std::unique_ptr<x11::X11Desktop> desktop)
        : desktop_(std::move(desktop)) {}

    std::uint32_t source_width() const override { return desktop_->monitor().width; }
    std::uint32_t source_height() const override { return desktop_->monitor().height; }

    Status prepare_output(std::uint32_t width, std::uint32_t height, std::uint32_t) override {
        auto converter =
            x11::FrameConverter::create(source_width(), source_height(), width, height);
        if (!converter) {
            return converter.error();
        }
        // Replaces the converter of an earlier call. When creation fails, the earlier one stays in
        // use.
        converter_.emplace(std::move(*converter));
        return {};
    }

    Result<AcquireOutcome> acquire(int timeout_ms) override {
        return desktop_->acquire(timeout_ms);
    }

    // X11 images live in system memory: there is no GPU path here.
    Result<std::unique_ptr<Sample>> convert(std::uint64_t, bool) override {
        if (!converter_) {
            return Error{"the output was not prepared"};
        }
        // The view points into the desktop's own buffer, so it is consumed at once. Without a new
        // acquire() result the same pixels are converted again.
        auto image = desktop_->image();
        if (!image) {
            return image.error();
        }
        auto frame = converter_->convert(image->pixels, image->stride);
        if (!frame) {
            return frame.error();
        }
        // release() hands the raw frame from one smart pointer type to the other, so exactly one
        // owner frees it.
        return std::unique_ptr<Sample>(
            std::make_unique<ffmpeg::FrameSample>(ffmpeg::FramePtr(frame->release())));
    }

  private:
    std::unique_ptr<x11::X11Desktop> desktop_;
    std::optional<x11::FrameConverter> converter_;
};

class X11Capture final : public DesktopCapture {
  public:
    // Each call makes an X11Desktop with its own connection, so the results share no state.
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t monitor) override {
        auto desktop = x11::X11Desktop::open(monitor);
        if (!desktop) {
            return desktop.error();
        }
        return std::unique_ptr<DesktopDuplication>(
            std::make_unique<X11Duplication>(std::move(*desktop)));
    }
};

}  // namespace

// Does not touch the X server; a display that cannot be reached shows up as an error from open().
std::unique_ptr<DesktopCapture> create_x11_desktop_capture() {
    return std::make_unique<X11Capture>();
}

}  // namespace glintora
