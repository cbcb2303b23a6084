// The save hotkey's registration from its settings text: the old
// registration goes first; a combination another program holds is logged
// and, while the main window is closed, reported in a notification.
#pragma once

#include <string>

#include "page/app_services.h"
#include "shell/extra_hotkeys.h"
#include "shell/shell_platform.h"

namespace glintora {

class HotkeyRegistration final : public HotkeyRegistrar {
  public:
    HotkeyRegistration(GlobalHotkey& hotkey, MainWindowControl& window, TrayIcon& tray,
                       ExtraHotkeys::Factory extras = {})
        : hotkey_(hotkey), window_(window), tray_(tray), extras_(std::move(extras)) {}

    // True when `text` is now the registered hotkey.
    bool register_hotkey(const std::string& text) override;
    void register_extra_hotkeys(const Config& config) override;

  private:
    GlobalHotkey& hotkey_;
    MainWindowControl& window_;
    TrayIcon& tray_;
    ExtraHotkeys extras_;
};

}  // namespace glintora
