// Whether the web view should composite its page with GL.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace glintora {

// True when a GPU can do the web view's GL compositing: a DRM render node
// exists in `dri_folder` and software GL is not forced. Without one, GL is
// Mesa's software renderer, and compositing through it made the web process
// paint on the processor and hold about twice the memory of drawing the
// page without GL.
bool gpu_compositing_available(const std::filesystem::path& dri_folder = "/dev/dri");

// Turns GL compositing off in `settings` when no GPU can do it; true when
// it did.
bool choose_compositing(WebKitSettings* settings);

}  // namespace glintora
