/*
 * Picks the replay cache folder from the environment, with the temporary folder as last resort.
 */
#include "base/os.h"
#include "saving/disk_replay.h"

namespace glintora {

std::filesystem::path replay_cache_folder() {
    // A relative XDG_CACHE_HOME counts as unset.
    if (auto cache = os::environment_path("XDG_CACHE_HOME"); cache && cache->is_absolute()) {
        return *cache / "glintora" / "replay";
    }
    if (auto home = os::environment_path("HOME")) {
        return *home / ".cache" / "glintora" / "replay";
    }
    return os::temp_folder() / "glintora" / "replay";
}

}  // namespace glintora
