#include "base/os.h"
#include "saving/disk_replay.h"

namespace glintora {

std::filesystem::path replay_cache_folder() {
    // The local (not roaming) application data: segments never travel with
    // a roaming profile.
    if (auto local = os::environment_path("LOCALAPPDATA"); local && local->is_absolute()) {
        return *local / L"Glintora" / L"Replay";
    }
    return os::temp_folder() / L"Glintora" / L"Replay";
}

}  // namespace glintora
