// Stand-ins for the parts of the program that the Windows build does not
// have yet: the device and monitor lists of the state report.
#pragma once

#include "page/app_services.h"

namespace glintora::win {

class EmptyPlatformQueries final : public PlatformQueries {
  public:
    std::vector<AudioDevice> audio_devices() override { return {}; }
    std::vector<MonitorRect> monitors() override { return {}; }
};

}  // namespace glintora::win
