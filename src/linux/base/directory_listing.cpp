/*
 * Lists a folder's entries with name, size and write time, in the order readdir gives them,
 * unsorted. A folder that cannot be opened yields nullopt, distinct from an empty list. The
 * caller's filter sees each name before the stat, so rejected entries cost no further system call.
 */
#include "base/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace glintora {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::optional<std::vector<ListedFile>> list_directory(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& wanted) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        return std::nullopt;
    }
    const int dir_fd = dirfd(dir.get());
    std::vector<ListedFile> files;
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        std::filesystem::path entry_name(name);
        if (!wanted(entry_name)) {
            continue;
        }
        struct stat info {};
        // Flags of 0 follow links, so a link reports its target; a dangling link or an entry
        // deleted meanwhile is skipped.
        if (fstatat(dir_fd, name, &info, 0) != 0) {
            continue;
        }
        constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
        ListedFile file;
        file.name = std::move(entry_name);
        file.size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
        // Counts 100 ns steps: 1 s and 250 ns after 1970 gives 116444736000000000 + 10000000 + 2.
        file.write_filetime = kFiletimeAt1970 +
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 10'000'000 +
                              info.st_mtim.tv_nsec / 100;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace glintora
