// The Windows program: the shell's parts for this platform, then the
// process entry.
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/recorder.h"
#include "export/export_thread.h"
#include "export/poster_maker.h"
#include "page/clip_paths.h"
#include "page/page_commands.h"
#include "shell/hotkey_registration.h"
#include "shell/run_app.h"
#include "shell/tracked_recorder.h"
#include "shell/tray_texts.h"
#include "win/capture/dxgi_hresult.h"
#include "win/shell/app_icon.h"
#include "win/shell/platform_queries.h"
#include "win/shell/shell_actions.h"
#include "win/shell/shell_parts.h"
#include "win/shell/startup_registry.h"
#include "win/shell/tray_window.h"
#include "win/window/win32_main_window.h"

namespace glintora {
namespace {

// The arguments after the program path, split by the system's rules from
// the UTF-16 command line (the narrow argv would lose characters).
std::vector<std::string> command_line_arguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (arguments == nullptr) {
        return result;
    }
    for (int i = 1; i < count; ++i) {
        result.push_back(win::utf8_from_wide(arguments[i]));
    }
    LocalFree(arguments);
    return result;
}

// The export thread's notices go to the hidden tray window, whose procedure
// hands them to the shell.
class TrayExportPoster final : public ExportNotificationPoster {
  public:
    bool post(std::unique_ptr<ExportNotification> notification) override {
        return win::post_export_notice(std::move(*notification));
    }
};

}  // namespace

int run_program(int, char**) {
    win::WindowsAppPlatform platform;
    // The DPI awareness before the first icon is loaded (the main window's
    // below): icons and sizes are then those of the monitor, not a blurred
    // 96 DPI copy. The manifest asks for the same; this covers a process
    // started without it.
    platform.prepare_process();
    win::WindowsTrayIcon tray;
    win::RegistryLegacyStartupEntry legacy_startup;
    win::RegistryStartupEntry startup;
    win::TrayMainThreadQueue main_thread;
    win::ProgramMainWindow main_window(main_thread, win::load_app_icon(SM_CXICON));
    MainWindow& window = main_window.window();
    RecorderServices recorder_services = platform_recorder_services();
    recorder_services.status_changed = [&main_thread] { queue_status_push(main_thread); };
    recorder_services.previous_replay_found = [&main_thread] {
        queue_previous_replay_found(main_thread);
    };
    TrackedRecorder recorder(std::move(recorder_services),
                             std::make_shared<win::TraySaveResultPoster>());
    win::WindowsShellActions shell_actions(
        [] { return win::tray_window(); },
        [&tray](const Config& config) { tray.set_tooltip(tooltip_text(config)); });
    win::WindowsGlobalHotkey global_hotkey;
    HotkeyRegistration hotkey(global_hotkey, window, tray, [](std::size_t slot) {
        return std::make_unique<win::WindowsGlobalHotkey>(win::kExtraHotkeyFirstId +
                                                          static_cast<int>(slot));
    });
    win::WindowsPlatformQueries queries;
    ExportThreadStarter exports(std::make_shared<TrayExportPoster>());
    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    AppServices services{recorder,
                         shell_actions,
                         hotkey,
                         startup,
                         queries,
                         window,
                         exports,
                         main_thread,
                         current_clips_folder(),
                         config_path(),
                         log_path_in(settings_folder())};
    AppParts parts{platform, tray, legacy_startup, window, recorder, services};
    return app_main(command_line_arguments(), parts);
}

}  // namespace glintora
