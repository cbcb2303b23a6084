// What works the same on every platform once a folder can be opened without
// following links.
#include "base/folder.h"

#include <utility>
#include <vector>

namespace glintora {

std::optional<SharedReadFile> open_inside(const std::filesystem::path& base,
                                          const std::filesystem::path& relative) {
    auto folder = Folder::open(base);
    if (!folder) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> names(relative.begin(), relative.end());
    if (names.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto inner = folder->child(names[i], false, FileAccess::shared);
        if (!inner) {
            return std::nullopt;
        }
        folder = std::move(inner);
    }
    return folder->open_for_reading(names.back());
}

}  // namespace glintora
