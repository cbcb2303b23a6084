/*
 * Looks for a DRM render node and, when there is none or software GL is forced, turns the web
 * view's hardware acceleration off.
 */
#include "linux/window/gtk_compositing.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace glintora {

bool gpu_compositing_available(const std::filesystem::path& dri_folder) {
    // An unset or empty variable, or "0", does not count as forced.
    if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") {
        return false;
    }
    std::error_code error;
    // A missing or unreadable folder sets `error`, so the loop is skipped and the answer is false.
    // A node named renderD128 would match; card0 would not.
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

bool choose_compositing(WebKitSettings* settings) {
    if (gpu_compositing_available()) {
        return false;
    }
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return true;
}

}  // namespace glintora
