// The state report: everything the page shows about the settings, devices,
// monitors and the recorder, as one JSON object built afresh on each request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "page/app_services.h"
#include "page/app_state.h"

namespace glintora {

// The longest replay the recorder keeps, whatever the settings allow.
inline constexpr std::uint32_t kMaxRecordedClipSeconds = 300;

// Which desktop the page runs on, so that it can use that desktop's words.
#ifdef _WIN32
inline constexpr const char* kPlatformName = "windows";
#else
inline constexpr const char* kPlatformName = "linux";
#endif

// "Display {n} ({w}x{h})", with " - primary" for the monitor at 0,0. The
// size is the desktop rectangle's: for a monitor turned on its side that is
// the rotated size, which is what the clip is recorded at.
std::string monitor_label(int number, const MonitorRect& rect);

// Only the recorder's part of the report ("bufferedSeconds", "status"):
// cheap enough for the page to ask while it waits for a start to finish.
nlohmann::json build_status_report(AppServices& services);

// Never fails: platform failures give shorter lists and an empty status.
nlohmann::json build_state_report(const AppState& state, AppServices& services);

}  // namespace glintora
