// Executables' icons for the Audio page's application rows, through the
// shell's extraction and GDI's bitmaps as wine implements them.
#include "win/shell/executable_icon.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "shell/drawn_icon.h"
#include "support/temp_dir.h"
#include "support/win_program.h"
#include "win/capture/dxgi_hresult.h"
#include "win/shell/app_icon.h"
#include "win/shell/platform_queries.h"

namespace glintora {
namespace {

struct IconDestroyer {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

using Pixel = std::array<int, 4>;  // blue, green, red, alpha

Pixel at(const BgraImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A 32-bit icon keeps its pixels and alpha exactly.
TEST(IconPicture, ReadsA32BitIconsPixelsAndAlpha) {
    const UniqueIcon icon(win::drawn_icon());
    ASSERT_TRUE(icon);
    const auto picture = win::icon_picture(icon.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 32u);
    EXPECT_EQ(picture->height, 32u);
    EXPECT_EQ(picture->pixels, drawn_icon_bgra(32));
}

// An icon whose colours carry no alpha is transparent where its mask says.
TEST(IconPicture, TakesTransparencyFromTheMaskOfAnIconWithoutAlpha) {
    std::vector<std::uint8_t> colours;
    for (int i = 0; i < 32 * 32; ++i) {
        colours.insert(colours.end(), {200, 100, 50, 0});
    }
    // AND mask rows of 32 bits: the left half 0 (opaque), the right half 1.
    std::vector<std::uint8_t> mask;
    for (int row = 0; row < 32; ++row) {
        mask.insert(mask.end(), {0x00, 0x00, 0xFF, 0xFF});
    }
    const UniqueIcon icon(CreateIcon(nullptr, 32, 32, 1, 32, mask.data(), colours.data()));
    ASSERT_TRUE(icon);
    const auto picture = win::icon_picture(icon.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(at(*picture, 3, 5), (Pixel{200, 100, 50, 255}));
    EXPECT_EQ(at(*picture, 15, 31), (Pixel{200, 100, 50, 255}));
    EXPECT_EQ(at(*picture, 16, 0)[3], 0);
    EXPECT_EQ(at(*picture, 31, 20)[3], 0);
    EXPECT_FALSE(win::icon_picture(nullptr));
}

// The program's own executable: its icon (the red dot in a light ring) at
// the sizes the page asks for, through the platform queries as the
// application list names it.
TEST(ExecutableIcon, IsTheIconOfTheFileAtTheSizeAsked) {
    win::WindowsPlatformQueries queries;
    const AudioApplication app{"glintora.exe", "Glintora",
                               win::utf8_from_wide(test::program_exe().wstring())};
    for (const std::uint32_t size : {24u, 48u}) {
        const auto picture = queries.application_icon(app, size);
        ASSERT_TRUE(picture) << size;
        EXPECT_EQ(picture->width, size);
        EXPECT_EQ(picture->height, size);
        const Pixel centre = at(*picture, size / 2, size / 2);
        EXPECT_GT(centre[2], 180) << size;  // red
        EXPECT_LT(centre[1], 100) << size;
        EXPECT_EQ(centre[3], 255) << size;
        EXPECT_EQ(at(*picture, 0, 0)[3], 0) << size;  // a transparent corner
    }
}

TEST(ExecutableIcon, NothingForFilesWithoutIconsOrNoFile) {
    test::TempDir dir;
    std::ofstream(dir / "notes.bin", std::ios::binary) << "not a program";
    for (const std::wstring& path :
         {(dir / "notes.bin").wstring(), (dir / "missing.exe").wstring(), std::wstring()}) {
        EXPECT_FALSE(win::executable_icon(path, 24)) << win::utf8_from_wide(path);
    }
    win::WindowsPlatformQueries queries;
    EXPECT_FALSE(queries.application_icon({"x.exe", "X", ""}, 24));
}

}  // namespace
}  // namespace glintora
