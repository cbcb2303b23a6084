/*
 * Answers the page with JSON objects assembled anew from the recorder, the platform and the
 * settings. The short status report and the full state report share the two helpers that add frame
 * rate and source conditions, so both show the recorder alike. Optional keys are left out when
 * they have nothing to say, so a missing key carries meaning for the page. Text from the platform
 * and the recorder's reasons pass through a lossy UTF-8 conversion first, because nlohmann's
 * default dump throws on invalid UTF-8.
 */
#include "page/state_report.h"

#include <algorithm>
#include <cmath>

#include "base/utf8_text.h"
#include "page/clip_cleanup.h"

#ifndef GLINTORA_VERSION
#error "GLINTORA_VERSION must be defined by the build"
#endif

namespace glintora {

std::string monitor_label(int number, const MonitorRect& rect) {
    // Widening the left operand makes the subtraction 64-bit, so far-apart edges cannot overflow.
    // Edges may be negative: a monitor left of the primary, from -1920 to 0, is 1920 wide.
    const auto width = static_cast<std::int64_t>(rect.right) - rect.left;
    const auto height = static_cast<std::int64_t>(rect.bottom) - rect.top;
    std::string label = "Display " + std::to_string(number) + " (" + std::to_string(width) + "x" +
                        std::to_string(height) + ")";
    if (rect.left == 0 && rect.top == 0) {
        label += " - primary";
    }
    return label;
}

namespace {

// Only while frames are being dropped, so that other reports stay as they were.
void add_sustained_fps(nlohmann::json& report, AppServices& services) {
    // Zero stands both for a recorder at rest and for nothing to report, so one test leaves the
    // key out in either case.
    const double fps = services.recorder.running() ? services.recorder.sustained_fps() : 0.0;
    if (fps > 0) {
        // Rounded to one decimal: 47.26 becomes 472.6, then 473, and is reported as 47.3.
        report["sustainedFps"] = std::round(fps * 10) / 10;
    }
}

// Each source's condition in settings order, so the Audio page can mark the
// ones not being recorded; only while one is not, so that other reports stay
// as they were.
void add_source_conditions(nlohmann::json& report, AppServices& services) {
    if (!services.recorder.running()) {
        return;
    }
    const auto conditions = services.recorder.source_conditions();
    // This also holds for an empty list, so a recorder without sources adds no key.
    if (std::ranges::all_of(conditions, [](const SourceCondition& c) {
            return c.state == SourceState::Recording;
        })) {
        return;
    }
    nlohmann::json sources = nlohmann::json::array();
    // Sources that are recording get an entry too: the page matches entries to sources by
    // position, and leaving one out would shift those after it.
    for (const auto& condition : conditions) {
        nlohmann::json entry = {{"state", source_state_name(condition.state)}};
        if (!condition.reason.empty()) {
            entry["reason"] = utf8_lossy(condition.reason);
        }
        sources.push_back(std::move(entry));
    }
    report["audioSources"] = std::move(sources);
}

}  // namespace

nlohmann::json build_status_report(AppServices& services) {
    // A list of pairs that each start with a string becomes a JSON object. The status is an empty
    // string while the recorder is not running.
    nlohmann::json report = {
        {"bufferedSeconds", services.recorder.buffered_seconds()},
        {"status", services.recorder.running() ? services.recorder.status_text() : std::string()},
    };
    add_sustained_fps(report, services);
    add_source_conditions(report, services);
    return report;
}

// Lists the clips folder and adds up the sizes on each call, so the cost grows with the number of
// clips. The problem key appears only while the last cleanup problem is still held in the state.
nlohmann::json clips_folder_report(const AppState& state) {
    std::uint64_t bytes = 0;
    for (const FolderClip& clip : list_folder_clips(clips_dir(state.config))) {
        bytes += clip.bytes;
    }
    nlohmann::json report = {
        {"bytes", bytes},
        {"limitBytes", cleanup_limits(state.config).max_bytes},
    };
    if (!state.cleanup_problem.empty()) {
        report["problem"] = state.cleanup_problem;
    }
    return report;
}

nlohmann::json build_state_report(const AppState& state, AppServices& services) {
    nlohmann::json devices = nlohmann::json::array();
    for (auto& device : services.platform.audio_devices()) {
        devices.push_back({{"id", utf8_lossy(device.id)},
                           {"name", utf8_lossy(device.name)},
                           {"isOutput", device.is_output}});
    }
    nlohmann::json monitors = nlohmann::json::array();
    // The Resolution menu offers only heights a monitor can give.
    nlohmann::json monitor_heights = nlohmann::json::array();
    // Raised before use, so labels count from 1 in the platform's order. Labels and heights stay
    // parallel, and equal heights are not merged: two 1080-line monitors give 1080 twice.
    int number = 0;
    for (const auto& rect : services.platform.monitors()) {
        monitors.push_back(monitor_label(++number, rect));
        monitor_heights.push_back(static_cast<std::int64_t>(rect.bottom) - rect.top);
    }
    // The effective length is the chosen one capped by what the settings allow: 600 seconds chosen
    // with a maximum of 300 reports 300, while the config part still shows 600.
    nlohmann::json report = {
        {"bufferedSeconds", services.recorder.buffered_seconds()},
        {"clipsDir", utf8_from_path_lossy(clips_dir(state.config))},
        {"config", config_to_json(state.config)},
        {"devices", std::move(devices)},
        {"effectiveClipSeconds",
         std::min(state.config.clip_seconds, max_replay_seconds(state.config))},
        {"hotkeyOk", state.hotkey_ok},
        {"maxClipSeconds", max_replay_seconds(state.config)},
        {"monitorHeights", std::move(monitor_heights)},
        {"monitors", std::move(monitors)},
        {"platform", kPlatformName},
        {"startWithWindows", services.startup.exists()},
        {"status", services.recorder.running() ? services.recorder.status_text() : std::string()},
        {"version", GLINTORA_VERSION},
    };
    // Only where it applies, so that other platforms' reports stay as they were.
    if (services.platform.portal_chooses_monitor()) {
        report["screenCast"] = true;
    }
    if (services.platform.hotkey_only_in_x11_programs()) {
        report["hotkeyX11Only"] = true;
    }
    if (auto lengths = services.platform.save_lengths_only_in_x11_programs(); !lengths.empty()) {
        report["saveLengthsX11Only"] = std::move(lengths);
    }
    if (auto bound = services.platform.desktop_shortcut_triggers(); !bound.empty()) {
        nlohmann::json shortcuts = nlohmann::json::array();
        for (const DesktopShortcut& shortcut : bound) {
            shortcuts.push_back({{"id", shortcut.id},
                                 {"description", shortcut.description},
                                 {"trigger", shortcut.trigger}});
        }
        report["desktopShortcuts"] = std::move(shortcuts);
    }
    // The folder is listed only when a limit is set or a cleanup problem is waiting to be shown.
    // With both limits 0 and no problem, a state request skips that disk work.
    if (state.config.clips_folder_max_gb != 0 || state.config.clips_max_age_days != 0 ||
        !state.cleanup_problem.empty()) {
        report["clipsFolder"] = clips_folder_report(state);
    }
    // Zero means there is no earlier replay to report, so the key is left out.
    if (const std::uint32_t previous = services.recorder.previous_replay_seconds(); previous > 0) {
        report["previousReplaySeconds"] = previous;
    }
    add_sustained_fps(report, services);
    add_source_conditions(report, services);
    return report;
}

}  // namespace glintora
