/*
 * Enumerates the desktop's monitors by handing list_monitors three callbacks: adapter by index,
 * output by adapter and index, and rectangle of an output. Only a missing factory is an error
 * here; failures inside the callbacks become nullopt.
 */
#include "win/capture/dxgi_outputs.h"

#include <optional>

#include "win/capture/dxgi_hresult.h"

namespace glintora::win {

using Microsoft::WRL::ComPtr;

Result<std::vector<ListedMonitor<DxgiOutput>>> list_dxgi_outputs() {
    ComPtr<IDXGIFactory1> factory;
    const HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1),
                                          reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    if (!factory) {
        return hresult_error(E_POINTER);
    }
    return list_monitors(
        [&](std::uint32_t index) -> std::optional<ComPtr<IDXGIAdapter1>> {
            ComPtr<IDXGIAdapter1> adapter;
            // DXGI answers DXGI_ERROR_NOT_FOUND past the last index; that and other results but
            // S_OK give nullopt.
            if (factory->EnumAdapters1(index, adapter.GetAddressOf()) != S_OK || !adapter) {
                return std::nullopt;
            }
            return adapter;
        },
        [](const ComPtr<IDXGIAdapter1>& adapter, std::uint32_t index) -> std::optional<DxgiOutput> {
            ComPtr<IDXGIOutput> output;
            if (adapter->EnumOutputs(index, output.GetAddressOf()) != S_OK || !output) {
                return std::nullopt;
            }
            // The pair holds its own references, so it stays usable after the factory pointer is
            // dropped.
            return DxgiOutput{adapter, output};
        },
        [](const DxgiOutput& output) -> std::optional<MonitorRect> {
            DXGI_OUTPUT_DESC description{};
            if (FAILED(output.output->GetDesc(&description))) {
                return std::nullopt;
            }
            // Already turned for a rotated monitor: the size its clip has.
            const RECT& r = description.DesktopCoordinates;
            // Coordinates may be negative: a 1920x1080 monitor left of the primary can give left
            // -1920, right 0.
            return MonitorRect{r.left, r.top, r.right, r.bottom};
        });
}

}  // namespace glintora::win
