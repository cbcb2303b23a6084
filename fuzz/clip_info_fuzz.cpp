// The clip.json reader on arbitrary bytes: never crashes, keeps markers in
// order and never negative, and what it accepts (in valid UTF-8) writes back
// the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode_text.h"
#include "saving/clip_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto info = glintora::parse_clip_info_json(text);
    if (!info) {
        return 0;
    }
    for (std::size_t i = 0; i < info->markers_ms.size(); ++i) {
        if (info->markers_ms[i] < 0 || (i > 0 && info->markers_ms[i] < info->markers_ms[i - 1])) {
            std::abort();
        }
    }
    if (glintora::is_valid_utf8(info->app) && glintora::is_valid_utf8(info->note) &&
        glintora::parse_clip_info_json(glintora::clip_info_json(*info)) != info) {
        std::abort();
    }
    return 0;
}
