// Encoder input samples over the pool's NV12 surfaces that say when the
// encoder has let go of them (IMFTrackedSample), so a surface is written
// again only once no sample of it is left.
#pragma once

#include <d3d11.h>

#include <functional>
#include <memory>

#include "base/result.h"
#include "capture/transform.h"

namespace glintora::win {

// True where the system can make tracked samples
// (MFCreateVideoSampleFromSurface in evr.dll).
bool tracked_samples_available();

// A Media Foundation sample holding one DXGI surface buffer over `texture`,
// its current length set to the surface's contiguous length as encoders
// expect of input; `on_release` runs, on whichever thread lets go last, when
// the sample's last reference is released (or at once when making it
// failed).
Result<std::unique_ptr<Sample>> tracked_surface_sample(ID3D11Texture2D* texture,
                                                       std::function<void()> on_release);

}  // namespace glintora::win
