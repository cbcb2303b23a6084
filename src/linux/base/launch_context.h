// Programs Glintora starts (the file manager, a text editor, a browser)
// get the user's environment, not what was set for the web view's own
// processes.
#pragma once

#include <gio/gio.h>

#include "linux/base/gobject_ptr.h"

namespace glintora {

// Set for WebKit's web processes only: it widens what their media player
// may read.
inline constexpr const char* kWebProcessMediaVariable = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";

inline GObjectPtr<GAppLaunchContext> launch_context() {
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    g_app_launch_context_unsetenv(context.get(), kWebProcessMediaVariable);
    return context;
}

}  // namespace glintora
