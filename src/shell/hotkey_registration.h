// The save hotkey's registration from its settings text: the old
// registration goes first; a combination another program holds is logged
// and, while the main window is closed, reported in a notification. The
// extra hotkeys and the desktop's shortcuts portal come along.
#pragma once

#include <string>

#include "page/app_services.h"
#include "shell/extra_hotkeys.h"
#include "shell/portal_shortcuts.h"
#include "shell/shell_platform.h"

namespace glintora {

class HotkeyRegistration final : public HotkeyRegistrar {
  public:
    // `portal` opens the desktop's shortcuts portal where the platform has
    // one to ask (a Wayland session); its presses reach `shell`.
    HotkeyRegistration(GlobalHotkey& hotkey, MainWindowControl& window, TrayIcon& tray,
                       ExtraHotkeys::Factory extras = {}, PortalShortcuts::Open portal = {},
                       PortalShortcuts::ShellLookup shell = {})
        : hotkey_(hotkey),
          window_(window),
          tray_(tray),
          extras_(std::move(extras)),
          portal_(std::move(portal), std::move(shell)) {}

    // True when `text` is now the registered hotkey.
    bool register_hotkey(const std::string& text) override;
    void register_extra_hotkeys(const Config& config) override;
    void bind_desktop_shortcuts(const Config& config) override { portal_.apply(config); }

    const PortalShortcuts& portal_shortcuts() const { return portal_; }

  private:
    GlobalHotkey& hotkey_;
    MainWindowControl& window_;
    TrayIcon& tray_;
    ExtraHotkeys extras_;
    PortalShortcuts portal_;
};

}  // namespace glintora
