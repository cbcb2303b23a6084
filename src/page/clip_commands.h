// The clips page's commands: list, show, delete, per-source audio, and
// opening the clips folder, the log and the folder picker.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page/app_services.h"
#include "page/app_state.h"
#include "page/clip_listing.h"
#include "page/command_result.h"
#include "saving/clip_info.h"

namespace glintora {

// The clip list as the page receives it:
// [{"app":..,"keep":..,"markers":[ms..],"modified":..,"name":..,"size":..}],
// "app" and "markers" only where the clip has them; `details` by position.
std::string encode_clip_list(const std::vector<ClipEntry>& clips,
                             const std::vector<ClipInfo>& details = {});

// The relative clip-protocol reference of a per-source audio file.
std::string per_source_url(std::string_view clip_stem, std::string_view file);

CommandResult list_clips_command(const AppState& state);
CommandResult show_clip_command(const nlohmann::json& request, AppServices& services);
CommandResult delete_clip_command(const nlohmann::json& request, AppServices& services);
// "Keep" in the library: the clip's star, which the folder's cleanup honours.
CommandResult set_keep_command(const nlohmann::json& request, AppServices& services);
CommandResult clip_audio_command(const nlohmann::json& request, AppServices& services);
CommandResult open_folder_command(const AppState& state, AppServices& services);
CommandResult open_log_command(AppServices& services);
CommandResult pick_folder_command(const AppState& state, AppServices& services);

}  // namespace glintora
