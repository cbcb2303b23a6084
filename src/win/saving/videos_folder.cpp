#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include "saving/settings.h"

namespace glintora {
namespace {

// FOLDERID_Videos {18989B1D-99B5-455B-841C-AB7C74E4DDFC}.
constexpr GUID kFolderIdVideos = {
    0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};

}  // namespace

std::optional<std::filesystem::path> known_videos_folder() {
    wchar_t* folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(kFolderIdVideos, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder != nullptr && *folder != L'\0') {
        path = std::filesystem::path(folder);
    }
    CoTaskMemFree(folder);
    return path;
}

}  // namespace glintora
