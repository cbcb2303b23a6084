/*
 * Carries a request text from the page to the code that serves it and sends the answer back.
 * on_page_message only queues the text; dispatch parses it, run_command picks the handler by name,
 * and the kind of the CommandResult decides between a success reply, a failure reply and none for
 * now. Settings from the page and from a hand-edited file meet in apply_settings, which replaces
 * state.config before the recorder, hotkeys and clips folder are brought in line. An export spans
 * two steps: start_export raises state.export_running and export_notify lowers it when the outcome
 * arrives.
 */
#include "page/page_commands.h"

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/utf8_text.h"
#include "capture/audio/audio_app_source.h"
#include "page/clip_commands.h"
#include "page/export_request.h"
#include "page/hotkey_conflicts.h"
#include "page/page_messages.h"
#include "page/state_report.h"

namespace glintora {
namespace {

// Hotkeys are compared by position, and the sizes first, because the loop indexes both lists with
// the length of `a`.
bool extra_hotkeys_differ(const Config& a, const Config& b) {
    if (a.mark_hotkey != b.mark_hotkey || a.save_lengths.size() != b.save_lengths.size()) {
        return true;
    }
    for (std::size_t i = 0; i < a.save_lengths.size(); ++i) {
        if (a.save_lengths[i].hotkey != b.save_lengths[i].hotkey) {
            return true;
        }
    }
    return false;
}

// The settings as the file now holds them, when it holds usable ones that
// differ from what the program last read or wrote: a hand edit.
std::optional<Config> hand_edited_settings(const AppState& state, AppServices& services) {
    ConfigLoad load = read_config_file(services.settings_file);
    // state.settings_file is what the file was last known to hold, which can differ from
    // state.config after a failed save. Until it is set, state.config stands in for it.
    const Config& known = state.settings_file ? *state.settings_file : state.config;
    if (load.missing || load.log_message || load.config == known) {
        return std::nullopt;
    }
    return std::move(load.config);
}

CommandResult set_config(const nlohmann::json& request, AppState& state, AppServices& services) {
    const auto it = request.find("config");
    // A request without "config" hands over null, so config_from_json judges it like any other
    // value.
    auto parsed = config_from_json(it == request.end() ? nlohmann::json() : *it);
    if (!parsed) {
        return CommandResult::fail("Invalid settings: " + parsed.message());
    }
    // Checked only when the folder changes, so a folder already in use does not block a change to
    // some other setting.
    if (parsed->output_dir != state.config.output_dir) {
        if (auto refusal = clips_folder_refusal(parsed->output_dir)) {
            return CommandResult::fail(*refusal);
        }
    }
    Config next = normalise(std::move(*parsed));
    // A hand edit the program has not seen yet is kept: the page's own
    // changes go on top of it.
    if (auto edited = hand_edited_settings(state, services)) {
        log_line("settings: the file was edited; the window's change is applied on top of it");
        // The merged settings replace `next` before the conflict check, so a hotkey typed into the
        // file is also compared with one just set on the page.
        next = merge_page_change(state.config, next, *edited);
    }
    // Refused whole, before anything is saved or registered.
    if (auto conflict = hotkey_conflict(next)) {
        return CommandResult::fail(*conflict);
    }
    apply_settings(std::move(next), state, services, true);
    return CommandResult::ok(build_state_report(state, services));
}

}  // namespace

// Works key by key on the top level of the JSON. With before {a:1, b:2}, page {a:5, b:2} and file
// {a:1, b:9}, the result is {a:5, b:9}. A key changed on both sides takes the page's value, and a
// nested list or object counts as one value.
Config merge_page_change(const Config& before, const Config& page, const Config& file) {
    const nlohmann::json old_values = config_to_json(before);
    nlohmann::json merged = config_to_json(file);
    const nlohmann::json page_values = config_to_json(page);
    for (const auto& [key, value] : page_values.items()) {
        // contains() has to come first: on a const object, operator[] with a missing key is
        // undefined behaviour.
        if (!old_values.contains(key) || old_values[key] != value) {
            merged[key] = value;
        }
    }
    auto config = config_from_json(merged);
    // If the mixture does not parse as settings, the page's version is used alone and the hand
    // edit is left out.
    return config ? normalise(std::move(*config)) : page;
}

void apply_settings(Config next, AppState& state, AppServices& services, bool write_file) {
    // `next` is moved from here, so the code below reads the new settings through state.config.
    // The old ones are kept to find out what changed.
    const Config previous = std::exchange(state.config, std::move(next));
    const Config& next_config = state.config;
    if (write_file) {
        if (auto saved = save_config(next_config, services.settings_file); !saved) {
            // A failed save is only logged, and the change still takes effect in the running
            // program. state.settings_file keeps its earlier value, so the file left as it was is
            // not mistaken for a hand edit later.
            log_line("could not save settings: " + saved.message());
        } else {
            state.settings_file = next_config;
        }
    } else {
        // With `write_file` false, `next` must be what the file already holds. Recording it as
        // known keeps the next check from finding the same edit again.
        state.settings_file = next_config;
    }
    apply_settings_change(previous, state, services);
}

// A second call for the same edit returns false, because apply_settings has recorded the file's
// content as known by then.
bool reload_hand_edited_settings(AppState& state, AppServices& services) {
    auto edited = hand_edited_settings(state, services);
    if (!edited) {
        return false;
    }
    log_line("settings: the file was edited; applying it");
    apply_settings(std::move(*edited), state, services, false);
    post_to_page({{"type", "state"}, {"data", build_state_report(state, services)}}, services);
    return true;
}

// state.config must already hold the new settings when this runs; `previous` serves only for
// comparison.
void apply_settings_change(const Config& previous, AppState& state, AppServices& services) {
    const Config& next = state.config;
    // A restart hands the recorder the whole new config. Without one, a running recorder is given
    // the volumes directly, so a volume change that needs no restart does not interrupt the
    // recording.
    if (recording_settings_differ(previous, next)) {
        services.recorder.restart(next);
        services.shell.refresh_tray_tip(next, services.platform.desktop_shortcut_triggers());
    } else if (services.recorder.running()) {
        services.recorder.set_volumes(next);
    }
    if (next.hotkey != previous.hotkey) {
        // Registered again only when the text changed; the result stays in state until the next
        // change.
        state.hotkey_ok = services.hotkey.register_hotkey(next.hotkey);
    }
    if (extra_hotkeys_differ(previous, next)) {
        services.hotkey.register_extra_hotkeys(next);
    }
    services.hotkey.bind_desktop_shortcuts(next);
    // Export requests resolve clip names against this folder, so it has to follow the settings.
    services.clips_folder.set(clips_dir(next));
    services.shell.refresh_tray_tip(next, services.platform.desktop_shortcut_triggers());
}

namespace {

CommandResult levels(AppServices& services) {
    // Made an array explicitly, so that no levels at all reach the page as [] and not as null.
    nlohmann::json peaks = nlohmann::json::array();
    for (const float level : services.recorder.read_levels()) {
        peaks.push_back(page_number(level));
    }
    return CommandResult::ok(std::move(peaks));
}

// The icon keys a page says it holds. Only strings count, and only so many
// as a page keeps: a longer list is not a page's own.
std::set<std::string, std::less<>> icon_keys_held(const nlohmann::json& request) {
    constexpr std::size_t kMostHeld = 4 * ApplicationIcons::kKept;
    std::set<std::string, std::less<>> held;
    const auto it = request.find("icons");
    if (it == request.end() || !it->is_array()) {
        return held;
    }
    for (const auto& key : *it) {
        // Tested before each insert, so the set never exceeds the limit. Repeated keys and entries
        // that are not strings do not count towards it. Keys past the limit are ignored, which at
        // worst sends a picture the page already has.
        if (held.size() == kMostHeld) {
            break;
        }
        if (key.is_string()) {
            held.insert(key.get<std::string>());
        }
    }
    return held;
}

// The applications a source can be made of, with the ids the settings
// store and their icons; the page asks again while its list is shown.
//   request: {"cmd":"audioApplications","icons":[key...]}, the icon keys the
//            page holds (none after a page load)
//   data:    {"offered","except","applications":[{"name","only","except"?,
//            "iconKey"?,"icon"?,"icon2x"?}]}
// An application with an icon always carries its key; the pictures
// themselves ("icon", "icon2x": PNG data: addresses) go only where the page
// does not hold that key, once per reply. A changed icon has a new key.
CommandResult audio_applications(const nlohmann::json& request, AppState& state,
                                 AppServices& services) {
    const ApplicationChoices choices = services.platform.audio_applications();
    std::set<std::string, std::less<>> held = icon_keys_held(request);
    nlohmann::json list = nlohmann::json::array();
    // When the platform offers no choice, the reply still has its three fields, with an empty
    // list.
    if (choices.offered) {
        for (const auto& app : choices.applications) {
            nlohmann::json entry = {
                {"name", utf8_lossy(app.name.empty() ? app.identity : app.name)},
                {"only", utf8_lossy(app_source_id(app.identity, false))}};
            if (choices.except) {
                entry["except"] = utf8_lossy(app_source_id(app.identity, true));
            }
            const ApplicationIconUrls& icon =
                state.application_icons.urls_for(app, services.platform);
            if (!icon.key.empty()) {
                entry["iconKey"] = icon.key;
                // insert() both tests and records the key. If the page holds A and the
                // applications have icons A, B and B, only the first B carries its pictures.
                if (held.insert(icon.key).second) {
                    entry["icon"] = icon.normal;
                    if (!icon.doubled.empty()) {
                        entry["icon2x"] = icon.doubled;
                    }
                }
            }
            list.push_back(std::move(entry));
        }
    }
    return CommandResult::ok(
        {{"offered", choices.offered}, {"except", choices.except}, {"applications", list}});
}

CommandResult set_startup(const nlohmann::json& request, AppState& state, AppServices& services) {
    const auto it = request.find("on");
    // Only a JSON true turns it on; a missing member, 1 or "true" turns it off.
    services.startup.set(it != request.end() && *it == true);
    return CommandResult::ok(build_state_report(state, services));
}

CommandResult start_export(const nlohmann::json& request, std::uint64_t numeric_id, AppState& state,
                           AppServices& services) {
    // One export runs at a time, and this is tested before the request is even parsed.
    if (state.export_running) {
        return CommandResult::fail("An export is already running.");
    }
    auto job = parse_export_request(request, numeric_id, services.clips_folder);
    if (!job) {
        return CommandResult::fail(job.message());
    }
    state.export_running = true;
    if (auto started = services.exports.start_export(std::move(*job)); !started) {
        // This failure is answered at once, so the flag has to come down here; left up, it would
        // have later exports refused as already running.
        state.export_running = false;
        return CommandResult::fail(started.message());
    }
    // The page's answer comes from export_notify, once the outcome is known.
    return CommandResult::reply_later();
}

// "Save last N s" from the page's save menu.
CommandResult save_last_command(const nlohmann::json& request, AppState& state,
                                AppServices& services) {
    const auto seconds = request.find("seconds");
    // The type is tested before the value is read, as get() throws on a string. The range is
    // tested on 64 bits, because 4294967311 cut to 32 bits would pass as 15. 30.0 is refused,
    // being stored as a floating-point number.
    if (seconds == request.end() || !seconds->is_number_unsigned() ||
        seconds->get<std::uint64_t>() < kShortestSaveSeconds ||
        seconds->get<std::uint64_t>() > max_replay_seconds(state.config)) {
        return CommandResult::fail("seconds must be a whole number from " +
                                   std::to_string(kShortestSaveSeconds) + " to " +
                                   std::to_string(max_replay_seconds(state.config)));
    }
    services.recorder.save_last(state.config, seconds->get<std::uint32_t>());
    return CommandResult::ok();
}

// An export job carries its id as a number, so "abc", 2.5 and -3 become 0 here. Replies sent
// directly by dispatch use the id just as it came.
std::uint64_t numeric_id_of(const nlohmann::json& id) {
    if (id.is_number_unsigned()) {
        return id.get<std::uint64_t>();
    }
    // The parser stores non-negative integers as unsigned; this covers a signed value set from
    // code.
    if (id.is_number_integer() && id.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(id.get<std::int64_t>());
    }
    return 0;
}

}  // namespace

void on_page_message(std::string_view text, AppServices& services) {
    // Nothing runs inside the web view's callback; a failed post drops it.
    (void)services.main_thread.post_page_request(std::string(text));
}

void post_to_page(const nlohmann::json& message, AppServices& services) {
    services.page.run_script(page_delivery_script(message));
}

void dispatch(std::string_view text, AppState& state, AppServices& services) {
    // A byte-order mark is not white space: such a text is not one JSON value.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return;
    }
    // With exceptions off, a text that does not parse comes back as a discarded value, tested
    // next.
    const auto request = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
        return;
    }
    // Stays null when the request has no id, and the reply then carries null.
    nlohmann::json id;
    std::string command;
    // Valid JSON that is not an object, such as [1], is not dropped. It leaves the command empty,
    // which matches no entry, so the page gets the "unknown command" failure.
    if (request.is_object()) {
        if (const auto it = request.find("id"); it != request.end()) {
            id = *it;
        }
        if (const auto it = request.find("cmd"); it != request.end() && it->is_string()) {
            command = it->get<std::string>();
        }
    }
    CommandResult result = run_command(command, request, numeric_id_of(id), state, services);
    switch (result.kind) {
        case CommandResult::Kind::later:
            // Either the reply follows later, as for an export, or the command was an event that
            // has none.
            return;
        case CommandResult::Kind::failure:
            post_to_page(failure_reply(std::move(id), result.error), services);
            return;
        case CommandResult::Kind::success:
            // Data that is already encoded is put into the reply as text, without building a JSON
            // value for it first.
            if (result.encoded_data) {
                services.page.run_script(
                    page_delivery_script_for(encode_success_reply(id, *result.encoded_data)));
            } else {
                post_to_page(success_reply(std::move(id), std::move(result.data)), services);
            }
            return;
    }
}

// Names are matched exactly, case included. dispatch takes a command only from a JSON object, so
// handlers reached through it can look up members without testing for one.
CommandResult run_command(std::string_view command, const nlohmann::json& request,
                          std::uint64_t numeric_id, AppState& state, AppServices& services) {
    if (command == "getState")
        return CommandResult::ok(build_state_report(state, services));
    if (command == "getStatus")
        return CommandResult::ok(build_status_report(services));
    if (command == kStatusChangedCommand) {
        // The recorder's own note, queued from its thread: the page is told
        // the new line without asking, and there is nobody to reply to.
        nlohmann::json event = build_status_report(services);
        // The status report itself becomes the event: the type is set beside its own fields, not
        // around them.
        event["type"] = "status";
        post_to_page(event, services);
        return CommandResult::reply_later();
    }
    if (command == kPreviousReplayFoundCommand) {
        // Queued by the program, like the status: the page learns of the
        // offer without asking.
        post_to_page({{"type", "state"}, {"data", build_state_report(state, services)}}, services);
        return CommandResult::reply_later();
    }
    if (command == "setConfig")
        return set_config(request, state, services);
    if (command == "levels")
        return levels(services);
    if (command == "audioApplications")
        return audio_applications(request, state, services);
    if (command == "saveClip") {
        // The reply confirms only that the recorder was asked to save, not that a clip was
        // written.
        services.recorder.save(state.config);
        return CommandResult::ok();
    }
    if (command == "saveLast")
        return save_last_command(request, state, services);
    if (command == "markMoment") {
        services.recorder.mark_moment();
        return CommandResult::ok();
    }
    if (command == "setKeep")
        return set_keep_command(request, services);
    if (command == "savePreviousReplay") {
        services.recorder.save_previous_replay(state.config);
        return CommandResult::ok();
    }
    if (command == "listClips")
        return list_clips_command(state);
    if (command == "showClip")
        return show_clip_command(request, services);
    if (command == "deleteClip")
        return delete_clip_command(request, services);
    if (command == "clipAudio")
        return clip_audio_command(request, services);
    if (command == "openFolder")
        return open_folder_command(state, services);
    if (command == "openLog")
        return open_log_command(services);
    if (command == "pickFolder")
        return pick_folder_command(state, services);
    if (command == "setStartup")
        return set_startup(request, state, services);
    if (command == "export")
        return start_export(request, numeric_id, state, services);
    if (command == "chooseScreen") {
        // There is a choice to repeat only where the portal picks the monitor; elsewhere the
        // request fails and points to the settings.
        if (!services.platform.portal_chooses_monitor()) {
            return CommandResult::fail("the monitor is chosen in the settings here");
        }
        services.platform.choose_monitor_again();
        return CommandResult::ok();
    }
    return CommandResult::fail("unknown command " + std::string(command));
}

void export_notify(const ExportNotification& notification, AppState& state, AppServices& services) {
    // Progress leaves export_running up, so new export requests are still refused while these
    // events go out.
    if (const auto* progress = std::get_if<ExportProgress>(&notification)) {
        post_to_page({{"type", "exportProgress"}, {"progress", page_number(progress->value)}},
                     services);
        return;
    }
    // Anything that is not progress has to be an outcome, as std::get throws on another
    // alternative.
    const auto& outcome = std::get<ExportOutcome>(notification);
    // Lowered for success and failure alike, before either reply goes out, so the next export can
    // start.
    state.export_running = false;
    if (outcome.output) {
        nlohmann::json reply = success_reply(outcome.request_id, *outcome.output);
        if (!outcome.note.empty()) {
            // The note sits beside "data" in the reply, not inside it, and is left out when empty.
            reply["note"] = outcome.note;
        }
        post_to_page(reply, services);
    } else {
        log_line("export failed: " + outcome.output.message());
        post_to_page(failure_reply(outcome.request_id, outcome.output.message()), services);
    }
}

}  // namespace glintora
