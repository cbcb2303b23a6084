// The sources.json reader on arbitrary bytes: never crashes, never accepts a
// file name that leaves the folder, and what it accepts writes back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "saving/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto sidecar = glintora::parse_sidecar_json(text);
    if (!sidecar) {
        return 0;
    }
    for (const auto& source : sidecar->sources) {
        if (source.file.find_first_of("/\\:") != std::string::npos ||
            source.file.find("..") != std::string::npos) {
            std::abort();
        }
    }
    if (glintora::parse_sidecar_json(glintora::sidecar_json(*sidecar)) != sidecar) {
        std::abort();
    }
    return 0;
}
