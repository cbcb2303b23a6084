// Devices and monitors for the state report: the active Core Audio render
// and capture endpoints, and the DXGI outputs the desktop capture chooses
// from. Called on a thread that has initialised COM.
#pragma once

#include "page/app_services.h"

namespace glintora::win {

class WindowsPlatformQueries final : public PlatformQueries {
  public:
    std::vector<AudioDevice> audio_devices() override;
    ApplicationChoices audio_applications() override;
    // The icon of the executable the application's session ran from.
    std::optional<BgraImage> application_icon(const AudioApplication& app,
                                              std::uint32_t pixels) override;
    std::vector<MonitorRect> monitors() override;
};

}  // namespace glintora::win
