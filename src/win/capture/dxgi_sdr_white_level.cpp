/*
 * Looks up the brightness of SDR white for one display by walking the active display paths,
 * matching the GDI name of each path's source and then querying that path's target. A result of 0
 * stands for every failure, so callers need their own fallback for it.
 */
#include "win/capture/dxgi_sdr_white_level.h"

#include <windows.h>

#include <vector>

namespace glintora::win {

std::uint32_t sdr_white_level(std::wstring_view gdi_device_name) {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    // Seeded with the retry code so that the loop runs at least once; after three short buffers it
    // still holds that code and the function gives 0.
    LONG result = ERROR_INSUFFICIENT_BUFFER;
    // The configuration can change between the two calls: ask again then.
    for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        UINT32 path_count = 0;
        UINT32 mode_count = 0;
        if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
            ERROR_SUCCESS) {
            return 0;
        }
        paths.resize(path_count);
        modes.resize(mode_count);
        result = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                    modes.data(), nullptr);
        // The query writes back how many paths it filled in, which can be fewer than were
        // allocated; the surplus entries must not be walked.
        paths.resize(path_count);
    }
    if (result != ERROR_SUCCESS) {
        return 0;
    }
    for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
        source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        source.header.size = sizeof source;
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS ||
            gdi_device_name != std::wstring_view(source.viewGdiDeviceName)) {
            continue;
        }
        // The name belongs to the source, the white level to the target, so the ids switch here.
        // The first path with a matching name decides.
        DISPLAYCONFIG_SDR_WHITE_LEVEL white{};
        white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
        white.header.size = sizeof white;
        white.header.adapterId = path.targetInfo.adapterId;
        white.header.id = path.targetInfo.id;
        if (DisplayConfigGetDeviceInfo(&white.header) != ERROR_SUCCESS) {
            return 0;
        }
        return static_cast<std::uint32_t>(white.SDRWhiteLevel);
    }
    return 0;
}

}  // namespace glintora::win
