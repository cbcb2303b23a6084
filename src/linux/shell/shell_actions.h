// The desktop's services for the page's commands and the tray: the file
// manager (org.freedesktop.FileManager1, else the folder), the freedesktop
// bin, the default applications through GIO and GTK's folder picker.
#pragma once

#include <functional>

#include "page/app_services.h"
#include "shell/shell_platform.h"

namespace glintora {

class LinuxShellActions final : public ShellActions {
  public:
    explicit LinuxShellActions(TrayIcon& tray) : tray_(tray) {}

    Status show_in_folder(const std::filesystem::path& file) override;
    int move_to_trash(const std::filesystem::path& file) override;
    Status recycle(const std::filesystem::path& path) override;
    Status open_folder(const std::filesystem::path& folder) override;
    Status open_text_file(const std::filesystem::path& file) override;
    std::optional<std::string> pick_folder(const std::filesystem::path& start) override;
    void refresh_tray_tip(const Config& config,
                          const std::vector<DesktopShortcut>& desktop) override;

  private:
    TrayIcon& tray_;
};

}  // namespace glintora
