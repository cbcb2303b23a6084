/*
 * Turns events on the main thread into work on the one ShellState kept in slot_. Hotkey presses,
 * menu commands and the clean-up timer go through run_if_available and are dropped while the state
 * is out; save results, page requests, export notices, settings edits and handed-over saves go
 * through run_or_defer and wait their turn. A save makes a round trip: a handler starts it on the
 * recorder, its result comes back through save_finished, and notify_save_result informs the user
 * and the page and then trims the clips folder. Showing the window needs no state, so that works
 * at any time.
 */
#include "shell/shell.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/durable_file.h"
#include "base/log.h"
#include "page/clip_cleanup.h"
#include "page/page_commands.h"
#include "page/state_report.h"
#include "saving/clip_info.h"
#include "shell/extra_hotkeys.h"
#include "shell/hand_over.h"
#include "shell/previous_replay_notice.h"
#include "shell/tray_texts.h"

namespace glintora {

void notify_save_result(const SaveResult& result, ShellState& state, TrayIcon& tray,
                        AppServices& services) {
    if (!result) {
        tray.notify({Notice::Kind::save_failed,
                     fit_utf16_field(kSaveFailedTitle, kNoticeTitleCapacity),
                     fit_utf16_field(result.message(), kNoticeTextCapacity)});
        // last_saved_clip keeps its earlier value here, so a click on the failure notification
        // still leads to the clip saved before, if there is one.
        return;
    }
    if (state.app.config.play_sound_on_save) {
        tray.play_save_sound();
    }
    // The clip's note is read here, ahead of the clean-up below, because the clean-up may move
    // clips out of the folder.
    tray.notify({Notice::Kind::clip_saved, fit_utf16_field(kClipSavedTitle, kNoticeTitleCapacity),
                 fit_utf16_field(clip_saved_text(*result, read_clip_info(*result).note),
                                 kNoticeTextCapacity)});
    state.last_saved_clip = *result;
    post_to_page({{"type", "clipSaved"}}, services);
    clean_up_clips_folder(state.app, services);
}

void clean_up_clips_folder(AppState& app, AppServices& services) {
    const CleanupLimits limits = cleanup_limits(app.config);
    if (!limits.any()) {
        // With no limit set there is nothing left to exceed, so a problem remembered from an
        // earlier run must not linger in the state.
        app.cleanup_problem.clear();
        return;
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    ShellTrash trash(services.shell);
    const CleanupOutcome outcome = clean_clips_folder(clips_dir(app.config), limits, now, trash);
    if (outcome.moved != 0) {
        log_line("clips folder: moved " + std::to_string(outcome.moved) + " clip(s), " +
                 std::to_string(outcome.bytes_moved) + " bytes, to the trash");
    }
    for (const SkippedClip& skipped : outcome.skipped) {
        // insert reports true only the first time a name goes in, so a clip that is skipped on run
        // after run gets one log line.
        if (app.cleanup_skips_logged.insert(skipped.name).second) {
            log_line("clips folder: left \"" + skipped.name + "\" where it is: " + skipped.reason);
        }
    }
    // Logs a problem when its text changes, not on each run: the same text from three runs in a
    // row gives one line. A run without a problem stores an empty text below, so the same problem
    // is logged again if it returns later.
    if (!outcome.problem.empty() && outcome.problem != app.cleanup_problem) {
        log_line("clips folder: " + outcome.problem);
    }
    app.cleanup_problem = outcome.problem;
}

void open_clips_folder(const Config& config, ShellActions& shell) {
    const auto folder = clips_dir(config);
    (void)create_folders(folder);
    if (auto opened = shell.open_folder(folder); !opened) {
        log_line("could not open the clips folder: " + opened.message());
    }
}

std::string Shell::tray_tooltip(const Config& config) const {
    return tooltip_text(config, parts_.services.platform.desktop_shortcut_triggers());
}

void Shell::tray_activated() {
    parts_.window.show(std::nullopt);
}

void Shell::tray_menu_requested(
    const std::function<MenuCommand(const std::vector<MenuItem>&)>& show_menu) {
    (void)slot_.run_if_available([&](ShellState& state) {
        // The state stays checked out for as long as show_menu takes. Save results and page
        // requests that arrive meanwhile wait in the queue and run after the chosen command, while
        // a hotkey press is ignored.
        const MenuCommand chosen =
            show_menu(build_tray_menu(state.app.config, parts_.recorder,
                                      parts_.services.platform.desktop_shortcut_triggers()));
        // Uses the state already in hand. Going through menu_command instead would find the slot
        // empty, and the command would be silently dropped.
        run_menu_command(chosen, state);
    });
}

void Shell::menu_command(MenuCommand command) {
    (void)slot_.run_if_available([&](ShellState& state) { run_menu_command(command, state); });
}

std::vector<MenuItem> Shell::current_menu() const {
    const ShellState* state = slot_.peek();
    if (state == nullptr) {
        return {};
    }
    return build_tray_menu(state->app.config, parts_.recorder,
                           parts_.services.platform.desktop_shortcut_triggers());
}

void Shell::run_menu_command(MenuCommand command, ShellState& state) {
    switch (command) {
        case MenuCommand::save:
            parts_.recorder.save(state.app.config);
            return;
        case MenuCommand::open_window:
            parts_.window.show(std::nullopt);
            return;
        case MenuCommand::open_clips_folder:
            open_clips_folder(state.app.config, parts_.services.shell);
            return;
        case MenuCommand::settings:
            parts_.window.show(std::string("general"));
            return;
        case MenuCommand::exit:
            parts_.platform.quit_message_loop();
            return;
        case MenuCommand::save_length_1:
        case MenuCommand::save_length_2:
        case MenuCommand::save_length_3:
        case MenuCommand::save_length_4:
            // The dereference relies on save_length_index giving an index for each of the four
            // cases above; a further save length needs an entry there as well as a case here.
            save_length(*save_length_index(command), state);
            return;
        case MenuCommand::mark_moment:
            parts_.recorder.mark_moment();
            return;
        case MenuCommand::none:
            return;
    }
}

void Shell::clean_up_timer() {
    (void)slot_.run_if_available(
        [&](ShellState& state) { clean_up_clips_folder(state.app, parts_.services); });
}

void Shell::extra_hotkey_pressed(std::size_t slot) {
    (void)slot_.run_if_available([&](ShellState& state) {
        // Slots other than the mark's double as indexes into the configured save lengths.
        if (slot == kMarkHotkeySlot) {
            parts_.recorder.mark_moment();
        } else {
            save_length(slot, state);
        }
    });
}

void Shell::desktop_shortcuts_changed() {
    // Deferred rather than dropped: the event stems from the desktop, and ignoring it would leave
    // the old triggers in the tooltip.
    slot_.run_or_defer([this](ShellState& state) {
        // Setting the tooltip brings an always-shown menu up to date.
        parts_.tray.set_tooltip(tray_tooltip(state.app.config));
        if (parts_.window.is_open()) {
            post_to_page(
                {{"type", "state"}, {"data", build_state_report(state.app, parts_.services)}},
                parts_.services);
        }
    });
}

void Shell::hotkey_pressed() {
    (void)slot_.run_if_available(
        [&](ShellState& state) { parts_.recorder.save(state.app.config); });
}

void Shell::save_finished(std::unique_ptr<SaveResult> result) {
    // Work is a std::function, which needs a copyable callable. A lambda holding the unique_ptr
    // could not be copied, so ownership moves to a shared_ptr first.
    std::shared_ptr<SaveResult> owned(std::move(result));
    slot_.run_or_defer([this, owned](ShellState& state) {
        notify_save_result(*owned, state, parts_.tray, parts_.services);
    });
}

void Shell::page_request(std::string text) {
    slot_.run_or_defer([this, text = std::move(text)](ShellState& state) {
        if (text == kPreviousReplayFoundRequest) {
            notice_previous_replay(state, parts_.recorder, parts_.tray);
        }
        // The previous-replay request is dispatched like the others; the notice above comes in
        // addition to that, not in its place.
        dispatch(text, state.app, parts_.services);
    });
}

void Shell::export_notice(ExportNotification notice) {
    slot_.run_or_defer([this, notice = std::move(notice)](ShellState& state) {
        export_notify(notice, state.app, parts_.services);
    });
}

void Shell::save_length(std::size_t index, ShellState& state) {
    const auto& lengths = state.app.config.save_lengths;
    // Fewer lengths may be configured than there are hotkeys and menu commands. With lengths of 30
    // and 120 seconds, index 1 saves the last 120 seconds and index 3 does nothing.
    if (index < lengths.size()) {
        parts_.recorder.save_last(state.app.config, lengths[index].seconds);
    }
}

// Tries the plain save, then a save with a length, then exit; a text that matches none of them
// opens the window straight away, without waiting for the state. Only the two save branches use
// `reply`; for exit and the window it is discarded uncalled.
void Shell::hand_over(const std::string& text, HandOverReply reply) {
    if (text == kSaveHandOver) {
        // Someone asked for a clip from outside; it waits for the state
        // rather than being lost like a hotkey press.
        slot_.run_or_defer([this, reply = std::move(reply)](ShellState& state) {
            if (!reply) {
                parts_.recorder.save(state.app.config);
                return;
            }
            // The callback owns a copy of `reply` because the save can outlast this handler. It
            // runs wherever the result is posted, normally the "save" thread, or right here when
            // nothing is being recorded, so it must not touch the shell's state.
            parts_.recorder.save_reporting(state.app.config, [reply](const SaveResult& result) {
                reply(save_outcome_text(result));
            });
        });
        return;
    }
    if (const auto seconds = save_seconds_from_hand_over(text)) {
        slot_.run_or_defer([this, seconds = *seconds, reply = std::move(reply)](ShellState& state) {
            if (!reply) {
                parts_.recorder.save_last(state.app.config, seconds);
                return;
            }
            parts_.recorder.save_last_reporting(
                state.app.config, seconds,
                [reply](const SaveResult& result) { reply(save_outcome_text(result)); });
        });
        return;
    }
    if (text == kExitHandOver) {
        // As "Exit" from the menu: after any handler that has the state out
        // (a folder picker) is done.
        slot_.run_or_defer([this](ShellState&) { parts_.platform.quit_message_loop(); });
        return;
    }
    parts_.window.show(std::nullopt);
}

void Shell::notification_clicked() {
    // peek gives null while a handler has the state out; the click then opens the window even if a
    // clip has been saved.
    const ShellState* state = slot_.peek();
    if (state != nullptr && state->last_saved_clip) {
        if (auto shown = parts_.services.shell.show_in_folder(*state->last_saved_clip); !shown) {
            log_line("could not show the clip: " + shown.message());
        }
        return;
    }
    parts_.window.show(std::nullopt);
}

void Shell::settings_file_changed() {
    slot_.run_or_defer([this](ShellState& state) {
        // The tooltip is built from the settings, so it is renewed once the reload reports that it
        // took them over.
        if (reload_hand_edited_settings(state.app, parts_.services)) {
            parts_.tray.set_tooltip(tray_tooltip(state.app.config));
        }
    });
}

void Shell::tray_host_restarted() {
    if (const ShellState* state = slot_.peek()) {
        parts_.tray.add(tray_tooltip(state->app.config));
    }
}

}  // namespace glintora
