// The Linux program: builds the shell's parts (GTK and the GLib main loop,
// the tray indicator, the X11 hotkey or the desktop's shortcuts portal, the
// autostart file, the main window, the recorder and the export thread) and
// runs the program over them.
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/recorder.h"
#include "export/export_thread.h"
#include "export/poster_maker.h"
#include "linux/export/export_poster.h"
#include "linux/saving/save_result_poster.h"
#include "linux/shell/app_platform.h"
#include "linux/shell/autostart_entry.h"
#include "linux/shell/grab_hotkey.h"
#include "linux/shell/main_loop.h"
#include "linux/shell/platform_queries.h"
#include "linux/shell/shell_actions.h"
#include "linux/shell/shortcut_portal.h"
#include "linux/shell/tray_indicator.h"
#include "linux/window/gtk_main_window.h"
#include "page/clip_paths.h"
#include "page/page_commands.h"
#include "shell/hotkey_registration.h"
#include "shell/run_app.h"
#include "shell/tracked_recorder.h"

namespace glintora {
namespace {

class MainLoopQueue final : public MainThreadQueue {
  public:
    explicit MainLoopQueue(LinuxAppPlatform& platform) : platform_(platform) {}
    bool post_page_request(std::string text) override {
        return post_to_main([this, text = std::move(text)]() mutable {
            if (Shell* shell = platform_.shell()) {
                shell->page_request(std::move(text));
            }
        });
    }

  private:
    LinuxAppPlatform& platform_;
};

}  // namespace

int run_program(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    LinuxAppPlatform platform;
    TrayIndicator tray([&platform] { return platform.shell(); },
                       [&platform] { return platform.instance_folder() / "glintora-icons"; });
    LinuxHotkey hotkey(platform);
    const auto autostart = autostart_folder();
    AutostartEntry startup(autostart / "glintora.desktop", running_program_path(),
                           user_icon_folder());
    LegacyAutostartEntry legacy(autostart / "brevanto.desktop");
    MainLoopQueue main_thread(platform);
    // Before the recorder's threads start: the window sets up the web
    // processes' environment.
    ProgramMainWindow main_window(main_thread);
    MainWindow& window = main_window.window();
    // The extra lengths' and the mark's hotkeys: X11 key grabs. In a
    // Wayland session the desktop's shortcuts portal binds them all, the
    // main save too; what it leaves unbound the page names commands for.
    HotkeyRegistration registration(
        hotkey, window, tray,
        [&platform](std::size_t slot) -> std::unique_ptr<GlobalHotkey> {
            _XDisplay* display = platform.x_display();
            if (display == nullptr) {
                return nullptr;
            }
            return std::make_unique<X11Hotkey>(display, [&platform, slot] {
                if (Shell* shell = platform.shell()) {
                    shell->extra_hotkey_pressed(slot);
                }
            });
        },
        wayland_session() ? PortalShortcuts::Open(open_shortcut_portal) : PortalShortcuts::Open(),
        [&platform] { return platform.shell(); });
    auto poster = std::make_shared<MainContextSaveResultPoster>(
        nullptr, [&platform](std::unique_ptr<SaveResult> result) {
            if (Shell* shell = platform.shell()) {
                shell->save_finished(std::move(result));
            }
        });
    RecorderServices recorder_services = platform_recorder_services();
    recorder_services.status_changed = [&main_thread] { queue_status_push(main_thread); };
    recorder_services.previous_replay_found = [&main_thread] {
        queue_previous_replay_found(main_thread);
    };
    TrackedRecorder recorder(std::move(recorder_services), poster);
    auto export_poster = std::make_shared<MainContextExportPoster>(
        nullptr, [&platform](std::unique_ptr<ExportNotification> notice) {
            if (Shell* shell = platform.shell()) {
                shell->export_notice(std::move(*notice));
            }
        });
    ExportThreadStarter exports(export_poster);
    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    LinuxShellActions actions(tray);
    LinuxPlatformQueries queries(&registration.portal_shortcuts());
    AppServices services{recorder,
                         actions,
                         registration,
                         startup,
                         queries,
                         window,
                         exports,
                         main_thread,
                         current_clips_folder(),
                         config_path(),
                         log_path_in(settings_folder())};
    AppParts parts{platform, tray, legacy, window, recorder, services};
    return app_main(args, parts);
}

}  // namespace glintora
