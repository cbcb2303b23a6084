// glintora.exe carries its icon group, version record and manifest, and is a
// GUI-subsystem program (no console window).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "support/win_program.h"
#include "win/shell/app_icon.h"

namespace glintora {
namespace {

#pragma pack(push, 2)
// One entry of an RT_GROUP_ICON resource, 14 bytes long. The 2-byte packing matters: default
// alignment would pad the struct to 16 bytes for its DWORD, and each entry after the first would
// be read from the wrong place.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// Maps the built program as data, so its resources can be read without running any of its code.
class ResourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExW(test::program_exe().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << test::program_exe();
    }
    void TearDown() override { FreeLibrary(module_); }

    // Copies a resource's bytes out of the mapped module, so the result does not depend on the
    // module staying loaded. A resource that is not found gives an empty vector, which the
    // callers' size or text checks then reject.
    std::vector<BYTE> resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module_, found)));
        return {data, data + SizeofResource(module_, found)};
    }

    HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, IconGroupOneHoldsEverySizeIn32Bits) {
    const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    // Proves that the count matches the data before the loop trusts it: nine entries make 6 + 9 *
    // 14 = 132 bytes.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));
    std::set<int> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.bit_count, 32);
        EXPECT_EQ(entry.width, entry.height);
        // The width is a single byte, so the format stores 256 as 0.
        sizes.insert(entry.width == 0 ? 256 : entry.width);
        // The group holds only descriptions; the image itself is a separate RT_ICON resource under
        // the entry's id, and its size must agree with the entry.
        EXPECT_EQ(resource(RT_ICON, MAKEINTRESOURCEW(entry.id)).size(), entry.bytes);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}

// Blue, green, red, alpha of one pixel of the icon drawn at `size`.
std::array<BYTE, 4> icon_pixel(HICON icon, int size, int x, int y) {
    ICONINFO info{};
    std::array<BYTE, 4> pixel{};
    if (!GetIconInfo(icon, &info)) {
        // Still all zeros here, so a failed call cannot match the opaque colours the tests expect.
        return pixel;
    }
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel, rows need no padding, so the buffer is exactly size * size * 4 bytes.
    std::vector<BYTE> bits(static_cast<std::size_t>(size * size * 4));
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), bits.data(), &format,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GetIconInfo makes new bitmaps that its caller must delete; the icon stays the caller's.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // For size 32 and pixel (16, 3) the offset is (3 * 32 + 16) * 4 = 448.
    std::memcpy(pixel.data(), &bits[static_cast<std::size_t>((y * size + x) * 4)], 4);
    return pixel;
}

TEST_F(ResourcesTest, TheIconIsARedDotInALightRingOnTransparency) {
    // The sizes run from the smallest to the largest image in the group, since each is a separate
    // picture that could be wrong by itself.
    for (int size : {16, 32, 48, 256}) {
        auto icon = static_cast<HICON>(
            LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        const int middle = size / 2;
        const auto centre = icon_pixel(icon, size, middle, middle);
        EXPECT_EQ(centre, (std::array<BYTE, 4>{48, 48, 224, 255})) << size;
        // Between the dot (radius 10/32) and the ring's edge (15/32).
        const auto ring = icon_pixel(icon, size, middle, middle - size * 25 / 64);
        EXPECT_EQ(ring, (std::array<BYTE, 4>{240, 240, 240, 255})) << size;
        // Only alpha counts in the corner, as the colour of a fully transparent pixel is not seen.
        EXPECT_EQ(icon_pixel(icon, size, 0, 0)[3], 0) << size;
        DestroyIcon(icon);
    }
}

// Holds the icon drawn in code to the same colours as the resource. The ring pixel (16, 3) lies 13
// pixels above the middle, between the dot's radius of 10 and the ring's edge at 15.
TEST(DrawnIcon, LooksLikeTheResourceIcon) {
    HICON icon = win::drawn_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon_pixel(icon, 32, 16, 16), (std::array<BYTE, 4>{48, 48, 224, 255}));
    EXPECT_EQ(icon_pixel(icon, 32, 16, 3), (std::array<BYTE, 4>{240, 240, 240, 255}));
    EXPECT_EQ(icon_pixel(icon, 32, 0, 0)[3], 0);
    DestroyIcon(icon);
}

TEST_F(ResourcesTest, VersionRecordNamesTheProgram) {
    const std::wstring path = test::program_exe().wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // The size is 0 when the file has no version resource.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    // VerQueryValueW points this into the data buffer, so the buffer must outlive it and nothing
    // is freed separately.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000004u);  // 0.4
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);  // .3.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000004u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // Looks up one string of the version record; a missing name gives an empty string, so the
    // comparison fails with a readable message instead of reading through a null pointer.
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        // The string table's key is the language 0409 (US English) followed by the code page 04B0
        // (1200, Unicode).
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) ||
            value == nullptr) {
            return std::wstring();
        }
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"FileDescription"), L"Glintora instant replay");
    EXPECT_EQ(text(L"FileVersion"), L"0.4.3");
    EXPECT_EQ(text(L"ProductVersion"), L"0.4.3");
    EXPECT_EQ(text(L"ProductName"), L"Glintora");
}

TEST_F(ResourcesTest, ManifestAsksForCurrentCommonControls) {
    // Type 24 is RT_MANIFEST, and id 1 is the one Windows reads when it creates a process from the
    // program.
    const auto manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("version=\"0.4.3.0\""), std::string::npos);
}

TEST_F(ResourcesTest, ManifestMakesTheProcessPerMonitorDpiAwareFromTheStart) {
    const auto manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    const std::string text(manifest.begin(), manifest.end());
    // The bracket before the value and the closing tag after it pin the element's whole text.
    // Order matters too: Windows takes the first mode in the list that it knows, so PerMonitorV2
    // must come before PerMonitor.
    EXPECT_NE(text.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << text;
    // The older dpiAware element serves Windows versions that do not know dpiAwareness.
    EXPECT_NE(text.find(">true/pm</dpiAware>"), std::string::npos) << text;
}

// Reads the header bytes straight from the file, so the check does not depend on the loader.
TEST(ProgramImage, IsAGuiSubsystemProgram) {
    std::ifstream in(test::program_exe(), std::ios::binary);
    std::vector<char> bytes(4096);  // the headers
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Drops the unread tail, so the size checks below measure real file bytes.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    ASSERT_GT(bytes.size(), 0x40u);
    LONG pe_offset = 0;
    // The DOS header keeps the PE header's file offset in the four bytes at 0x3C, which the check
    // for more than 0x40 bytes covers.
    std::memcpy(&pe_offset, &bytes[0x3C], sizeof pe_offset);
    // "PE\0\0", the 20-byte file header, then the optional header whose
    // Subsystem field sits 68 bytes in (the same for PE32 and PE32+).
    const std::size_t subsystem_at = static_cast<std::size_t>(pe_offset) + 4 + 20 + 68;
    // With a PE offset of 128, for example, the field is at 128 + 92 = 220, and the file must
    // reach beyond its two bytes.
    ASSERT_GT(bytes.size(), subsystem_at + 2);
    EXPECT_EQ(std::memcmp(&bytes[static_cast<std::size_t>(pe_offset)], "PE\0\0", 4), 0);
    WORD subsystem = 0;
    std::memcpy(&subsystem, &bytes[subsystem_at], sizeof subsystem);
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace glintora
