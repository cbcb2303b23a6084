#include "shell/run_app.h"

#include <optional>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "base/os.h"
#include "page/clip_paths.h"
#include "saving/pending_clip.h"
#include "shell/hand_over.h"
#include "shell/previous_replay_notice.h"
#include "shell/startup_migration.h"
#include "shell/tray_texts.h"

#ifndef GLINTORA_VERSION
#error "GLINTORA_VERSION must be defined by the build"
#endif

namespace glintora {

namespace {

// One row per option. An option that takes a value ("--name=VALUE") gets the
// text after "=" in `value`; `apply` returns false for a value it refuses, or
// for a value given to an option that takes none.
struct CommandLineOption {
    std::string_view name;
    bool (*apply)(CommandLine& line, std::optional<std::string_view> value);
};

template <bool CommandLine::*flag>
bool set_flag(CommandLine& line, std::optional<std::string_view> value) {
    line.*flag = true;
    return !value;
}

// "--save-replay", or "--save-replay=SECONDS" for the last SECONDS only.
bool set_save_replay(CommandLine& line, std::optional<std::string_view> value) {
    line.save_replay = true;
    if (!value) {
        return true;
    }
    line.save_seconds = seconds_from_text(*value);
    return line.save_seconds.has_value();
}

constexpr CommandLineOption kOptions[] = {
    {"--background", set_flag<&CommandLine::background>},
    {"--save-replay", set_save_replay},
    {"--help", set_flag<&CommandLine::help>},
    {"-h", set_flag<&CommandLine::help>},
    {"--version", set_flag<&CommandLine::version>},
};

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    for (const auto& arg : args) {
        const std::string_view text(arg);
        const auto equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) {
            value = text.substr(equals + 1);
        }
        const CommandLineOption* option = nullptr;
        for (const auto& candidate : kOptions) {
            if (candidate.name == name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            return Error{"unknown option '" + arg + "'"};
        }
        if (!option->apply(line, value)) {
            return Error{"invalid option '" + arg + "'"};
        }
    }
    return line;
}

bool opens_window_at_start(const CommandLine& command_line,
                           const std::filesystem::path& settings_file) {
    if (!command_line.background) {
        return true;
    }
    // The size is asked for only to learn whether the file can be reached; an empty settings file
    // still counts as existing.
    std::error_code error;
    (void)std::filesystem::file_size(settings_file, error);
    return static_cast<bool>(error);
}

std::string startup_error_text(const std::string& error) {
    return "Glintora failed to start:\n" + error;
}

namespace {

void log_start() {
    log_line(std::string("Glintora ") + GLINTORA_VERSION + " starting");
}

// A second start: hands its text over and exits. It writes into the running
// instance's log, so its line says what it is, not that Glintora starts.
int hand_over_and_exit(const CommandLine& command_line, AppPlatform& platform) {
    const std::string text = !command_line.save_replay ? std::string(kShowHandOver)
                             : command_line.save_seconds
                                 ? save_hand_over_text(*command_line.save_seconds)
                                 : std::string(kSaveHandOver);
    log_line(std::string("Glintora ") + GLINTORA_VERSION + " started again: handing \"" + text +
             "\" to the running instance");
    if (command_line.save_replay) {
        // A shortcut or a script learns whether the clip was saved.
        const SaveHandOverExit exit = save_hand_over_exit(platform.hand_over(text, true));
        if (!exit.message.empty()) {
            platform.report_to_user(exit.message);
        }
        return exit.status;
    }
    (void)platform.hand_over(kShowHandOver, false);
    return 0;
}

// The order matters: the window closes while the state is still in its slot, and taking the state
// drops queued work and whatever arrives later. The recorder stops before the wait, so the count
// of unfinished saves can run down to zero. Media is stopped last, after the recorder and its
// saves are done with it.
void shut_down(AppParts& parts, Shell& shell) {
    if (parts.window.is_open()) {
        parts.window.destroy();
    }
    std::unique_ptr<ShellState> state = shell.slot().take();
    parts.recorder.stop();
    // A clip being written when the user quit is finished, not cut short.
    parts.recorder.wait_for_saves();
    parts.tray.remove();
    state.reset();
    parts.platform.stop_media();
}

}  // namespace

Result<int> run_app(const CommandLine& command_line, AppParts& parts) {
    AppPlatform& platform = parts.platform;
    AppServices& services = parts.services;
    platform.prepare_process();
    auto claim = platform.claim_instance();
    if (!claim || *claim != InstanceClaim::another_running) {
        log_start();
    }
    if (!claim) {
        if (command_line.save_replay) {
            // A shortcut's request: a line on standard error, never a dialog
            // that waits for someone to close it.
            platform.report_to_user(claim.message());
            return 1;
        }
        return claim.error();
    }
    if (*claim == InstanceClaim::another_running) {
        return hand_over_and_exit(command_line, platform);
    }
    if (command_line.save_replay) {
        // Nobody runs to take the request; this start must not become one.
        platform.release_instance();
        platform.report_to_user(std::string(kNoInstanceText));
        return 1;
    }
    if (Status media = platform.start_media(); !media) {
        return media.error();
    }
    Shell shell(parts);
    if (Status hub = platform.create_message_hub(shell); !hub) {
        return hub.error();
    }
    platform.watch_settings_file(services.settings_file);
    migrate_legacy_startup(parts.legacy_startup, services.startup);
    const bool open_window = opens_window_at_start(command_line, services.settings_file);
    auto state = std::make_unique<ShellState>();
    state->app.config = load_config(services.settings_file);
    state->app.settings_file = state->app.config;
    services.clips_folder.set(clips_dir(state->app.config));

    ShellState& started = *state;
    started.app.hotkey_ok = true;
    started.app.export_running = false;
    parts.tray.add(tooltip_text(started.app.config));
    started.app.hotkey_ok = services.hotkey.register_hotkey(started.app.config.hotkey);
    services.hotkey.register_extra_hotkeys(started.app.config);
    services.hotkey.bind_desktop_shortcuts(started.app.config);
    parts.recorder.restart(started.app.config);
    parts.tray.set_tooltip(tooltip_text(started.app.config));
    // A save cut short by the program's end leaves its hidden temporary
    // file; one untouched for an hour belongs to no running save.
    constexpr std::int64_t kHourFiletime = 3600LL * 10'000'000;
    if (const std::size_t removed = remove_abandoned_pending_clips(
            clips_dir(started.app.config), os::system_time_filetime() - kHourFiletime);
        removed > 0) {
        log_line("clips folder: removed " + std::to_string(removed) +
                 " unfinished clip file(s) left by an earlier run");
    }
    clean_up_clips_folder(started.app, services);
    // Offered here when its index was rebuilt by now, else once it is.
    notice_previous_replay(started, parts.recorder, parts.tray);
    shell.slot().place(std::move(state));

    if (open_window) {
        parts.window.show(std::nullopt);
    }
    platform.run_message_loop();
    shut_down(parts, shell);
    return 0;
}

int app_main(const std::vector<std::string>& args, AppParts& parts) {
    auto command_line = parse_command_line(args);
    if (!command_line) {
        parts.platform.report_to_user(command_line.message());
        return kUsageStatus;
    }
    open_log();
    auto outcome = run_app(*command_line, parts);
    if (!outcome) {
        log_line("fatal: " + outcome.message());
        parts.platform.show_startup_error(startup_error_text(outcome.message()));
        return kStartupFailedStatus;
    }
    return *outcome;
}

}  // namespace glintora
