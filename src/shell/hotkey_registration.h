// The save hotkey's registration from its settings text: the old
// registration goes first; a combination another program holds is logged
// and, while the main window is closed, reported in a notification.
#pragma once

#include <string>

#include "page/app_services.h"
#include "shell/shell_platform.h"

namespace glintora {

class HotkeyRegistration final : public HotkeyRegistrar {
  public:
    HotkeyRegistration(GlobalHotkey& hotkey, MainWindowControl& window, TrayIcon& tray)
        : hotkey_(hotkey), window_(window), tray_(tray) {}

    // True when `text` is now the registered hotkey.
    bool register_hotkey(const std::string& text) override;

  private:
    GlobalHotkey& hotkey_;
    MainWindowControl& window_;
    TrayIcon& tray_;
};

}  // namespace glintora
