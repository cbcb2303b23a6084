// The Windows side of the shell's platform seams: the notification icon,
// the global hotkey, the process (single instance, COM and Media
// Foundation, the tray window's message loop) and the posters that carry
// worker threads' results to the tray window.
#pragma once

#include <windows.h>

#include <optional>

#include "page/app_services.h"
#include "saving/save_result.h"
#include "shell/shell_platform.h"
#include "shell/tray_add_retry.h"
#include "win/shell/notify_icon.h"
#include "win/shell/settings_watch.h"
#include "win/shell/single_instance.h"

namespace glintora::win {

class WindowsTrayIcon final : public TrayIcon {
  public:
    WindowsTrayIcon() = default;
    // For tests: a stand-in for Shell_NotifyIconW and a faster retry.
    WindowsTrayIcon(ShellNotify taskbar, TrayAddRetry::Policy retry)
        : notify_(taskbar), retry_(retry) {}
    WindowsTrayIcon(const WindowsTrayIcon&) = delete;
    WindowsTrayIcon& operator=(const WindowsTrayIcon&) = delete;
    ~WindowsTrayIcon() override;

    // A refused add is tried again on a timer of the tray window (see
    // TrayAddRetry).
    void add(const std::string& tooltip) override;
    void set_tooltip(const std::string& tooltip) override;
    void remove() override;
    void notify(const Notice& notice) override;
    void play_save_sound() override;

  private:
    static void CALLBACK retry_due(HWND window, UINT message, UINT_PTR timer, DWORD time);
    void attempt_add();
    void stop_retrying();

    ShellNotify notify_ = Shell_NotifyIconW;
    TrayAddRetry retry_;
    // The window the icon was added with: removing it at exit still works
    // after the tray window is gone, as the shell knows the icon by it.
    HWND window_ = nullptr;
    std::string tooltip_;    // the latest, for a retry
    bool retrying_ = false;  // a retry timer runs on window_
};

// The save hotkey is id 1 on the tray window; the extra save lengths and
// the mark take the ids from kExtraHotkeyFirstId on, one per slot.
inline constexpr int kSaveHotkeyId = 1;
inline constexpr int kExtraHotkeyFirstId = 0x100;

class WindowsGlobalHotkey final : public GlobalHotkey {
  public:
    explicit WindowsGlobalHotkey(int id = kSaveHotkeyId) : id_(id) {}
    void unregister() override;
    bool register_hotkey(const Hotkey& hotkey) override;

  private:
    int id_;
};

class WindowsAppPlatform final : public AppPlatform {
  public:
    WindowsAppPlatform() = default;
    WindowsAppPlatform(const WindowsAppPlatform&) = delete;
    WindowsAppPlatform& operator=(const WindowsAppPlatform&) = delete;
    ~WindowsAppPlatform() override;

    // Per-monitor DPI awareness v2 where Windows has it; calling it again
    // (or after the manifest set it) changes nothing.
    void prepare_process() override;
    Result<InstanceClaim> claim_instance() override;
    void release_instance() override;
    HandOverAnswer hand_over(std::string_view text, bool wait_for_outcome) override;
    Status start_media() override;
    void stop_media() override;
    Status create_message_hub(Shell& shell) override;
    void watch_settings_file(const std::filesystem::path& file) override;
    void run_message_loop() override;
    void quit_message_loop() override;
    void show_startup_error(const std::string& text) override;
    void report_to_user(const std::string& text) override;

  private:
    std::optional<InstanceMutex> instance_;
    std::optional<SettingsFileWatch> settings_watch_;
    bool com_started_ = false;
    bool media_started_ = false;
};

// Save results to the tray window (WM_APP + 2).
class TraySaveResultPoster final : public SaveResultPoster {
  public:
    bool post(std::unique_ptr<SaveResult> result) override;
};

// Page requests to the tray window (WM_APP + 3), handled after the web
// view's callback returns.
class TrayMainThreadQueue final : public MainThreadQueue {
  public:
    bool post_page_request(std::string text) override;
};

// An export's progress and outcome to the tray window (WM_APP + 5).
bool post_export_notice(ExportNotification notice);

}  // namespace glintora::win
