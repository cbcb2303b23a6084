// The Windows shell behind the page's commands and the tray: Explorer, the
// Recycle Bin, Notepad and the folder picker.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <string>

#include "page/app_services.h"

namespace glintora::win {

// Deleting a clip: to the Recycle Bin without asking and without progress
// or error dialogs, but where the file's drive has no Recycle Bin (USB
// sticks, network shares) the shell warns before deleting for good instead
// of taking "Yes to all" as the answer.
inline constexpr FILEOP_FLAGS kTrashFlags =
    FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_WANTNUKEWARNING;

// The operation that moves `from` (a list of paths, each ended by a zero
// and the list by a second one) to the Recycle Bin.
SHFILEOPSTRUCTW trash_operation(const std::wstring& from);

class WindowsShellActions final : public ShellActions {
  public:
    // `owner` gives the window the folder picker belongs to; `refresh_tip`
    // updates the tray icon's tooltip from the settings.
    WindowsShellActions(std::function<HWND()> owner, std::function<void(const Config&)> refresh_tip)
        : owner_(std::move(owner)), refresh_tip_(std::move(refresh_tip)) {}

    // Explorer on the file's folder with the file selected.
    Status show_in_folder(const std::filesystem::path& file) override;
    // To the Recycle Bin (kTrashFlags): 0, or SHFileOperationW's code.
    int move_to_trash(const std::filesystem::path& file) override;
    Status recycle(const std::filesystem::path& path) override;
    Status open_folder(const std::filesystem::path& folder) override;
    Status open_text_file(const std::filesystem::path& file) override;
    std::optional<std::string> pick_folder(const std::filesystem::path& start) override;
    // No portal binds Windows' hotkeys: `desktop` is always empty.
    void refresh_tray_tip(const Config& config, const std::vector<DesktopShortcut>&) override {
        refresh_tip_(config);
    }

  private:
    std::function<HWND()> owner_;
    std::function<void(const Config&)> refresh_tip_;
};

}  // namespace glintora::win
