#include "win/shell/executable_icon.h"

#include <shlobj.h>

#include <memory>

namespace glintora::win {
namespace {

struct IconDestroyer {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// GetIconInfo hands over both bitmaps; the caller deletes them.
struct IconBitmaps {
    ICONINFO info{};
    IconBitmaps() = default;
    IconBitmaps(const IconBitmaps&) = delete;
    IconBitmaps& operator=(const IconBitmaps&) = delete;
    ~IconBitmaps() {
        if (info.hbmColor != nullptr) {
            DeleteObject(info.hbmColor);
        }
        if (info.hbmMask != nullptr) {
            DeleteObject(info.hbmMask);
        }
    }
};

struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ScreenDc() = default;
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() {
        if (dc != nullptr) {
            ReleaseDC(nullptr, dc);
        }
    }
};

// The bitmap as top-down 32-bit pixels (blue, green, red, reserved); a
// monochrome bitmap comes out black and white.
bool read_pixels(HDC dc, HBITMAP bitmap, std::uint32_t width, std::uint32_t height,
                 BgraImage& out) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = static_cast<LONG>(width);
    format.bmiHeader.biHeight = -static_cast<LONG>(height);  // negative: top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    out.width = width;
    out.height = height;
    out.pixels.assign(std::size_t{width} * height * 4, 0);
    return GetDIBits(dc, bitmap, 0, height, out.pixels.data(), &format, DIB_RGB_COLORS) ==
           static_cast<int>(height);
}

}  // namespace

std::optional<BgraImage> icon_picture(HICON icon) {
    IconBitmaps bitmaps;
    if (icon == nullptr || !GetIconInfo(icon, &bitmaps.info) || bitmaps.info.hbmColor == nullptr ||
        bitmaps.info.hbmMask == nullptr) {
        return std::nullopt;
    }
    BITMAP colour{};
    if (GetObjectW(bitmaps.info.hbmColor, sizeof colour, &colour) != sizeof colour ||
        colour.bmWidth <= 0 || colour.bmHeight <= 0 || colour.bmWidth > 1024 ||
        colour.bmHeight > 1024) {
        return std::nullopt;
    }
    const auto width = static_cast<std::uint32_t>(colour.bmWidth);
    const auto height = static_cast<std::uint32_t>(colour.bmHeight);
    ScreenDc screen;
    BgraImage image;
    BgraImage mask;
    if (screen.dc == nullptr ||
        !read_pixels(screen.dc, bitmaps.info.hbmColor, width, height, image) ||
        !read_pixels(screen.dc, bitmaps.info.hbmMask, width, height, mask)) {
        return std::nullopt;
    }
    apply_icon_mask(image, mask);
    return image;
}

std::optional<BgraImage> executable_icon(const std::wstring& path, std::uint32_t pixels) {
    if (path.empty() || pixels == 0 || pixels > 256) {
        return std::nullopt;
    }
    HICON large = nullptr;
    // The low word is the large icon's size, the high word the small one's.
    const UINT sizes = MAKELONG(pixels, pixels);
    if (SHDefExtractIconW(path.c_str(), 0, 0, &large, nullptr, sizes) != S_OK) {
        if (large != nullptr) {
            DestroyIcon(large);
        }
        return std::nullopt;
    }
    const UniqueIcon icon(large);
    return icon_picture(icon.get());
}

}  // namespace glintora::win
