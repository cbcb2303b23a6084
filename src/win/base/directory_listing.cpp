#include "base/directory_listing.h"

#include <windows.h>

namespace glintora {

std::optional<std::vector<ListedFile>> list_directory(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& wanted) {
    const std::filesystem::path pattern = folder / L"*";
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and "..", so this is a failure.
        return std::nullopt;
    }
    std::vector<ListedFile> files;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::filesystem::path entry_name(name);
        if (!wanted(entry_name)) {
            continue;
        }
        const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        ListedFile file;
        file.name = std::move(entry_name);
        file.size =
            is_folder ? 0
                      : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        file.write_filetime = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime);
        files.push_back(std::move(file));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

}  // namespace glintora
