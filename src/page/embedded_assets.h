// The page's files (ui/), compiled into the program as constant byte arrays
// by cmake/EmbedFiles.cmake.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace glintora {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html": "/" and the path below ui/
    std::span<const std::uint8_t> bytes;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace glintora
