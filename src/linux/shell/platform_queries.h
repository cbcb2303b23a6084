// Devices and monitors for the state report: PulseAudio's sinks (recorded
// through their monitors) and sources, and RandR's monitors.
#pragma once

#include "page/app_services.h"

namespace glintora {

class LinuxPlatformQueries final : public PlatformQueries {
  public:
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
};

}  // namespace glintora
