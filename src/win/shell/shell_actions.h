// The Windows shell behind the page's commands and the tray: Explorer, the
// Recycle Bin, Notepad and the folder picker.
#pragma once

#include <windows.h>

#include <functional>

#include "page/app_services.h"

namespace glintora::win {

class WindowsShellActions final : public ShellActions {
  public:
    // `owner` gives the window the folder picker belongs to; `refresh_tip`
    // updates the tray icon's tooltip from the settings.
    WindowsShellActions(std::function<HWND()> owner, std::function<void(const Config&)> refresh_tip)
        : owner_(std::move(owner)), refresh_tip_(std::move(refresh_tip)) {}

    // Explorer on the file's folder with the file selected.
    Status show_in_folder(const std::filesystem::path& file) override;
    // To the Recycle Bin without any dialog: 0, or SHFileOperationW's code.
    int move_to_trash(const std::filesystem::path& file) override;
    Status open_folder(const std::filesystem::path& folder) override;
    Status open_text_file(const std::filesystem::path& file) override;
    std::optional<std::string> pick_folder(const std::filesystem::path& start) override;
    void refresh_tray_tip(const Config& config) override { refresh_tip_(config); }

  private:
    std::function<HWND()> owner_;
    std::function<void(const Config&)> refresh_tip_;
};

}  // namespace glintora::win
