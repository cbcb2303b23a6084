// The Linux process: one instance per login session (lock and socket in
// the runtime folder), GTK and the GLib main loop as the message hub,
// SIGTERM and SIGINT ending it as "Exit" does, and the start-up error as a
// GTK dialog.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "linux/shell/grab_hotkey.h"
#include "linux/shell/single_instance.h"
#include "shell/shell_platform.h"

namespace glintora {

class LinuxAppPlatform final : public AppPlatform {
  public:
    LinuxAppPlatform();
    ~LinuxAppPlatform() override;
    LinuxAppPlatform(const LinuxAppPlatform&) = delete;
    LinuxAppPlatform& operator=(const LinuxAppPlatform&) = delete;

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

    // The shell while the hub runs (null before and after): posted work
    // looks it up when it runs.
    Shell* shell() const { return shell_; }
    // The runtime folder of the instance lock (set once claimed).
    const std::filesystem::path& instance_folder() const { return folder_; }
    // GDK's X display once the hub exists, else null.
    _XDisplay* x_display() const;

  private:
    std::filesystem::path folder_;
    std::optional<InstanceLock> lock_;
    std::unique_ptr<HandOverServer> server_;
    GMainLoop* loop_ = nullptr;
    Shell* shell_ = nullptr;
    bool gtk_ready_ = false;
    guint signal_watches_[3] = {0, 0, 0};  // SIGTERM, SIGINT, the hourly cleanup
    GFileMonitor* settings_monitor_ = nullptr;
    guint settings_settle_ = 0;  // a change waits for the editor to finish writing
};

// The save hotkey before GTK runs and after: registrations wait for the
// display, which comes with the message hub. In a Wayland session the
// desktop's shortcuts portal binds it (PortalShortcuts); a grab only
// reaches X11 (XWayland) programs there.
class LinuxHotkey final : public GlobalHotkey {
  public:
    explicit LinuxHotkey(LinuxAppPlatform& platform) : platform_(platform) {}
    void unregister() override;
    bool register_hotkey(const Hotkey& hotkey) override;

  private:
    LinuxAppPlatform& platform_;
    std::unique_ptr<X11Hotkey> grab_;
};

// True in a Wayland session (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland).
bool wayland_session();

}  // namespace glintora
