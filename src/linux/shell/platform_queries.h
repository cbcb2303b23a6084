// Devices and monitors for the state report: PulseAudio's sinks (recorded
// through their monitors) and sources, and RandR's monitors; and which
// hotkeys are left for the user to bind in a Wayland session.
#pragma once

#include "page/app_services.h"
#include "shell/portal_shortcuts.h"

namespace glintora {

class LinuxPlatformQueries final : public PlatformQueries {
  public:
    // `shortcuts` (null for none) tells which hotkeys the desktop's
    // shortcuts portal left unbound.
    explicit LinuxPlatformQueries(const PortalShortcuts* shortcuts) : shortcuts_(shortcuts) {}

    // Sinks, then sources that are not a sink's monitor; empty when the
    // sound server does not answer within a second.
    std::vector<AudioDevice> audio_devices() override;
    ApplicationChoices audio_applications() override;
    // The icon theme's icon that the stream names, where it is a plain
    // icon name; main thread only.
    std::optional<BgraImage> application_icon(const AudioApplication& app,
                                              std::uint32_t pixels) override;
    // RandR's monitors; in a Wayland session the one the portal picked.
    std::vector<MonitorRect> monitors() override;
    bool portal_chooses_monitor() override;
    void choose_monitor_again() override;
    bool hotkey_only_in_x11_programs() override;
    std::vector<std::uint32_t> save_lengths_only_in_x11_programs() override;
    std::vector<DesktopShortcut> desktop_shortcut_triggers() override;

  private:
    const PortalShortcuts* shortcuts_;
};

}  // namespace glintora
