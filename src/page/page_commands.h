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
