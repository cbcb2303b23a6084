#include <glib.h>

#include "saving/settings.h"

namespace glintora {

std::optional<std::filesystem::path> known_videos_folder() {
    // GLib reads user-dirs.dirs once per process and keeps the answer.
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(folder);
}

}  // namespace glintora
