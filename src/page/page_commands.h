// The page's requests: how a request text reaches the dispatcher, the
// command table, the replies and events sent back, and the hand-over of
// exports. Everything but on_page_message runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/recorder.h"  // recording_settings_differ
#include "page/app_services.h"
#include "page/app_state.h"
#include "page/command_result.h"

namespace glintora {

// The web view's message callback: queues the text for the main thread and
// returns; a text that cannot be queued is dropped.
void on_page_message(std::string_view text, AppServices& services);

// Sends a message (reply or event) to the page.
void post_to_page(const nlohmann::json& message, AppServices& services);

// The request the program queues when the recorder's status line changes:
// the page is sent a "status" event with the line and the buffered seconds.
inline constexpr std::string_view kStatusChangedCommand = "statusChanged";
inline constexpr std::string_view kStatusChangedRequest = R"({"cmd":"statusChanged"})";

// Queues kStatusChangedRequest for the main thread (from any thread).
inline void queue_status_push(MainThreadQueue& main_thread) {
    (void)main_thread.post_page_request(std::string(kStatusChangedRequest));
}

// The request the program queues when a replay left by a crash is ready to
// offer (its index is rebuilt after start-up): the shell notifies once, and
// the page is sent a "state" event that holds its length.
inline constexpr std::string_view kPreviousReplayFoundCommand = "previousReplayFound";
inline constexpr std::string_view kPreviousReplayFoundRequest = R"({"cmd":"previousReplayFound"})";

// Queues kPreviousReplayFoundRequest for the main thread (from any thread).
inline void queue_previous_replay_found(MainThreadQueue& main_thread) {
    (void)main_thread.post_page_request(std::string(kPreviousReplayFoundRequest));
}

// A change the window made to settings `before`, to be applied on top of
// the file's newer hand edit `file`: the values the page changed win, the
// file's stand everywhere else.
Config merge_page_change(const Config& before, const Config& page, const Config& file);

// Makes `next` the program's settings as a change in the window would:
// written to the file (when `write_file`), recording restarted when a
// recording setting changed, the hotkey, clips folder and tray tip updated.
void apply_settings(Config next, AppState& state, AppServices& services, bool write_file);
// The part after the settings changed from `previous` to state.config.
void apply_settings_change(const Config& previous, AppState& state, AppServices& services);

// The settings file changed on disk: when it holds usable settings other
// than the program's, they are applied (not written back) and the page is
// sent a "state" event with the new report. True when something changed.
bool reload_hand_edited_settings(AppState& state, AppServices& services);

// One request text: parsed, run, answered. Texts that are not exactly one
// JSON value (white space aside) are dropped without a reply.
void dispatch(std::string_view text, AppState& state, AppServices& services);

// The command table. `request` is the whole request object; `numeric_id` is
// its id when that is a non-negative integer, else 0.
CommandResult run_command(std::string_view command, const nlohmann::json& request,
                          std::uint64_t numeric_id, AppState& state, AppServices& services);

// An export's progress (an "exportProgress" event) or its outcome (the
// delayed reply, which also ends the export).
void export_notify(const ExportNotification& notification, AppState& state, AppServices& services);

}  // namespace glintora
