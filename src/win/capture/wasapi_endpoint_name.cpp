#include "win/capture/wasapi_endpoint_name.h"

#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <wrl/client.h>

#include "capture/audio/audio_source.h"
#include "win/capture/dxgi_hresult.h"

namespace glintora::win {
namespace {

// PKEY_Device_FriendlyName; mingw declares it but ships no definition.
const PROPERTYKEY kDeviceFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

}  // namespace

std::string endpoint_friendly_name(IMMDevice* device) {
    Microsoft::WRL::ComPtr<IPropertyStore> store;
    if (device == nullptr || FAILED(device->OpenPropertyStore(STGM_READ, store.GetAddressOf())) ||
        !store) {
        return std::string(kUnknownDeviceName);
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name(kUnknownDeviceName);
    // The friendly name is always a VT_LPWSTR; read it directly rather than
    // through propsys helpers, which wine does not implement (calling one
    // aborts the process).
    if (SUCCEEDED(store->GetValue(kDeviceFriendlyName, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr) {
        name = utf8_from_wide(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

}  // namespace glintora::win
