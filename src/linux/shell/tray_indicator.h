// The tray on Linux: a StatusNotifierItem (libayatana-appindicator3) with
// the shell's menu, desktop notifications, and the save sound (the
// freedesktop "complete" event through libcanberra, else the bell). With
// no tray host there is no icon, and the program runs on.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/shell/desktop_notifications.h"
#include "shell/shell_platform.h"
#include "shell/tray_menu.h"

namespace glintora {

class Shell;

// Writes the drawn icon as a PNG into `folder`; the file's path, or empty.
std::filesystem::path write_icon_png(const std::filesystem::path& folder);

class TrayIndicator final : public TrayIcon {
  public:
    // `shell` gives the menu and takes its commands and notification
    // clicks; it is asked for when needed, so it may come later. The icon
    // image is written into `icon_folder` when the icon is first added.
    TrayIndicator(std::function<Shell*()> shell,
                  std::function<std::filesystem::path()> icon_folder);
    ~TrayIndicator() override;
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // These need GTK initialised.
    void add(const std::string& tooltip) override;
    void set_tooltip(const std::string& tooltip) override;
    void remove() override;
    void notify(const Notice& notice) override;
    void play_save_sound() override;

    // Brings the exported menu up to date with the shell's.
    void refresh_menu();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::function<std::filesystem::path()> icon_folder_;
};

}  // namespace glintora
