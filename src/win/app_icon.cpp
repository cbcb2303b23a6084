#include "win/app_icon.h"

#include <algorithm>
#include <cmath>

namespace glintora::win {

HICON load_app_icon(int metric) {
    const int size = std::max(GetSystemMetrics(metric), 16);
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR));
}

std::array<std::uint8_t, 32 * 32 * 4> drawn_icon_pixels() {
    std::array<std::uint8_t, 32 * 32 * 4> pixels{};
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 32; ++column) {
            const double dx = column + 0.5 - 16.0;
            const double dy = row + 0.5 - 16.0;
            const double distance = std::sqrt(dx * dx + dy * dy);
            std::uint8_t red = 0, green = 0, blue = 0;
            double opacity = 0.0;
            if (distance < 10.0) {
                red = 224, green = 48, blue = 48;
                opacity = 10.5 - distance;
            } else if (distance < 15.0) {
                red = green = blue = 240;
                opacity = 15.5 - distance;
            }
            opacity = std::clamp(opacity, 0.0, 1.0);
            const double alpha = std::clamp(opacity * 255.0, 0.0, 255.0);
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>(row * 32 + column) * 4];
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
            pixel[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return pixels;
}

namespace {

HICON load_tray_icon() {
    if (HICON icon = load_app_icon(SM_CXSMICON)) {
        return icon;
    }
    const auto pixels = drawn_icon_pixels();
    const std::array<std::uint8_t, 128> and_mask{};
    if (HICON icon = CreateIcon(nullptr, 32, 32, 1, 32, and_mask.data(), pixels.data())) {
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
