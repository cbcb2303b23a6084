// The texts the shell shows: the replay length, the tray tooltip and menu
// item, and the notifications, with the cuts that fit them into the fixed
// UTF-16 text fields of the Windows notification area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "page/app_services.h"
#include "saving/settings.h"

namespace glintora {

// Capacities of the notification area's text fields in UTF-16 units, the
// terminator included.
inline constexpr std::size_t kTooltipCapacity = 128;
inline constexpr std::size_t kNoticeTitleCapacity = 64;
inline constexpr std::size_t kNoticeTextCapacity = 256;

inline constexpr std::string_view kClipSavedTitle = "Clip saved";
inline constexpr std::string_view kSaveFailedTitle = "Could not save clip";
inline constexpr std::string_view kHotkeyUnavailableTitle = "Hotkey unavailable";

// "{n/60} min" for whole minutes of at least one, else "{n}s".
std::string replay_length_text(std::uint32_t seconds);

// The replay length the recorder keeps: clip_seconds, at most 300.
std::uint32_t effective_replay_seconds(const Config& config);

// "Glintora - {length} replay\n{hotkey} to save", cut to the tooltip field;
// the hotkey is the desktop's key where its portal bound the save
// (`desktop`), else the setting.
std::string tooltip_text(const Config& config, const std::vector<DesktopShortcut>& desktop = {});

// "Save last {length}\t{hotkey}": the first menu item, with the hotkey
// after the tab as its shortcut text.
std::string save_item_text(const Config& config);

// A menu text for tray hosts that show no shortcut column (StatusNotifierItem
// menus): "{label}\t{shortcut}" becomes "{label} ({shortcut})".
std::string label_without_shortcut_column(std::string_view text);

// "{file name}\nClick to show in folder.", with a note about the save
// ("Only 12 s were recorded…") between the two when there is one.
std::string clip_saved_text(const std::filesystem::path& clip, std::string_view note = {});

// "{hotkey} is used by another app. Open Glintora to pick a different hotkey."
std::string hotkey_unavailable_text(std::string_view hotkey);

// "hotkey {hotkey} is taken"
std::string hotkey_taken_log_line(std::string_view hotkey);

// `text` (UTF-8; invalid bytes become U+FFFD) cut so that its UTF-16 form
// fits a field of `capacity` units with its terminator: at most
// capacity - 1 units. A character whose surrogate pair would be split is
// left out whole.
std::string fit_utf16_field(std::string_view text, std::size_t capacity);

// The number of UTF-16 units of `text` (UTF-8).
std::size_t utf16_length(std::string_view text);

}  // namespace glintora
