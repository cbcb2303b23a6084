// An audio endpoint's friendly name, as the capture's log lines and the
// state report's device list show it.
#pragma once

#include <mmdeviceapi.h>

#include <string>

namespace glintora::win {

// PKEY_Device_FriendlyName; "Unknown device" when it cannot be read.
std::string endpoint_friendly_name(IMMDevice* device);

}  // namespace glintora::win
