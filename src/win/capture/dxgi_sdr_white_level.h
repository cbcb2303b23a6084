// The SDR white level Windows composites SDR content at on an HDR display.
#pragma once

#include <cstdint>
#include <string_view>

namespace glintora::win {

// DISPLAYCONFIG_SDR_WHITE_LEVEL.SDRWhiteLevel (1000 = 80 nits) of the
// active display path whose GDI source is `gdi_device_name` (as in
// DXGI_OUTPUT_DESC.DeviceName, "\\.\DISPLAY1"); 0 when it cannot be read.
std::uint32_t sdr_white_level(std::wstring_view gdi_device_name);

}  // namespace glintora::win
