// The desktop capture seam: what the video thread asks of a platform's
// screen grabber, one pipeline run at a time. Windows implements it with
// DXGI desktop duplication and the Direct3D 11 video processor, Linux with
// X11 (MIT-SHM, RandR, XDamage) and libswscale; tests script it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace glintora {

class Sample;

enum class AcquireOutcome {
    NewImage,    // the desktop changed; the newest image is held
    NoChange,    // the wait timed out without a change
    AccessLost,  // the duplication became invalid (mode change): rebuild quietly
};

// One pipeline run's hold on the chosen monitor. Errors carry the text form
// "{message} (0xXXXXXXXX)".
class DesktopDuplication {
  public:
    virtual ~DesktopDuplication() = default;

    // The monitor's size in pixels.
    virtual std::uint32_t source_width() const = 0;
    virtual std::uint32_t source_height() const = 0;

    // Sets up the conversion to NV12 (BT.709, limited range) at the output
    // size, stretching the whole monitor onto it.
    virtual Status prepare_output(std::uint32_t width, std::uint32_t height, std::uint32_t fps) = 0;

    // Waits up to `timeout_ms` for a changed desktop image.
    virtual Result<AcquireOutcome> acquire(int timeout_ms) = 0;

    // The newest image as an NV12 frame of the output size, ready for the
    // encoder: a GPU surface when `gpu`, system memory otherwise. Null when
    // no surface is free because the encoder still holds every one (the
    // frame is dropped). `frame_index` counts the frames of this run.
    virtual Result<std::unique_ptr<Sample>> convert(std::uint64_t frame_index, bool gpu) = 0;

    // The platform device the encoder shares (ID3D11Device on Windows), or
    // null when the encoder needs none.
    virtual void* device() const { return nullptr; }
    virtual void* adapter() const { return nullptr; }
};

// Opens the monitor at `monitor` in the platform's monitor order (an index
// beyond the list selects the first monitor).
class DesktopCapture {
  public:
    virtual ~DesktopCapture() = default;
    virtual Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t monitor) = 0;

    // After a failed open(): the status line to show instead of the video
    // error when the user, not the system, keeps capture from starting (a
    // screen-cast permission refused or still being asked for); empty
    // otherwise. Such a failure is logged once, not on every retry.
    virtual std::string user_status() const { return {}; }
};

// The platform's desktop capture (implemented per platform).
std::unique_ptr<DesktopCapture> create_desktop_capture();

}  // namespace glintora
