#include "win/shell/app_icon.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "shell/drawn_icon.h"

namespace glintora::win {

HICON load_app_icon(int metric) {
    const int size = std::max(GetSystemMetrics(metric), 16);
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR));
}

HICON drawn_icon() {
    const std::vector<std::uint8_t> pixels = drawn_icon_bgra(32);
    const std::array<std::uint8_t, 128> and_mask{};  // all opaque: alpha decides
    return CreateIcon(nullptr, 32, 32, 1, 32, and_mask.data(), pixels.data());
}

namespace {

HICON load_tray_icon() {
    if (HICON icon = load_app_icon(SM_CXSMICON)) {
        return icon;
    }
    if (HICON icon = drawn_icon()) {
        return icon;
    }
    return LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

HICON startup_icon() {
    static const HICON icon = load_tray_icon();
    return icon;
}

}  // namespace glintora::win
