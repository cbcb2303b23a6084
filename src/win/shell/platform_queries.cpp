#include "win/shell/platform_queries.h"

#include <mmdeviceapi.h>
#include <wrl/client.h>

#include "win/capture/dxgi_hresult.h"
#include "win/capture/dxgi_outputs.h"
#include "win/capture/wasapi_endpoint_name.h"

namespace glintora::win {
namespace {

using Microsoft::WRL::ComPtr;

// Appends the active endpoints of one direction, in the enumerator's order;
// what cannot be listed or read is left out.
void append_endpoints(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                      std::vector<AudioDevice>& devices) {
    ComPtr<IMMDeviceCollection> collection;
    if (FAILED(
            enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.GetAddressOf())) ||
        !collection) {
        return;
    }
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) {
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        if (FAILED(collection->Item(i, device.GetAddressOf())) || !device) {
            continue;
        }
        AudioDevice entry;
        LPWSTR id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id != nullptr) {
            entry.id = utf8_from_wide(id);
        }
        CoTaskMemFree(id);
        entry.name = endpoint_friendly_name(device.Get());
        entry.is_output = flow == eRender;
        devices.push_back(std::move(entry));
    }
}

}  // namespace

std::vector<AudioDevice> WindowsPlatformQueries::audio_devices() {
    std::vector<AudioDevice> devices;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.GetAddressOf()))) ||
        !enumerator) {
        return devices;
    }
    append_endpoints(*enumerator.Get(), eRender, devices);
    append_endpoints(*enumerator.Get(), eCapture, devices);
    return devices;
}

std::vector<MonitorRect> WindowsPlatformQueries::monitors() {
    std::vector<MonitorRect> rects;
    if (auto outputs = list_dxgi_outputs()) {
        for (const auto& output : *outputs) {
            rects.push_back(output.rect);
        }
    }
    return rects;
}

}  // namespace glintora::win
