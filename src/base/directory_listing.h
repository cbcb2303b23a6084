// One pass over a folder that yields each wanted entry's size and last-write
// time straight from the listing (Windows) or one stat call (Linux).
// Implemented once per platform in src/win/ and src/linux/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace glintora {

struct ListedFile {
    std::filesystem::path name;       // the entry's name, without the folder
    std::uint64_t size = 0;           // bytes (0 for folders)
    std::int64_t write_filetime = 0;  // last write, 100 ns units since 1601 UTC
};

// The entries of `folder` (without "." and "..") whose names `wanted`
// accepts, in the listing's order. Entries whose details cannot be read are
// left out; nothing when the folder cannot be listed.
std::optional<std::vector<ListedFile>> list_directory(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& wanted);

}  // namespace glintora
