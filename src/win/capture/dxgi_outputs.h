// The DXGI outputs of every adapter, listed once for the desktop capture and
// the state report's monitor labels, so that the `monitor` setting names the
// same output in both.
#pragma once

#include <dxgi1_2.h>
#include <wrl/client.h>

#include <vector>

#include "base/result.h"
#include "capture/monitor_list.h"

namespace glintora::win {

struct DxgiOutput {
    Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter;
    Microsoft::WRL::ComPtr<IDXGIOutput> output;
};

// Outputs whose description can be read, with their desktop rectangles;
// the error of a DXGI factory that cannot be created.
Result<std::vector<ListedMonitor<DxgiOutput>>> list_dxgi_outputs();

}  // namespace glintora::win
