/*
 * Chooses a program for text files in one pass over the list and words the message for when there
 * is none.
 */
#include "page/text_opener.h"

namespace glintora {

std::optional<std::size_t> choose_text_app(std::span<const TextApp> apps) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (apps[i].needs_terminal) {
            continue;
        }
        if (apps[i].is_default) {
            return i;
        }
        // The search goes on, since a default may follow. For a terminal default, then two
        // windowed programs, the result is 1.
        if (!first) {
            first = i;
        }
    }
    return first;
}

std::string nothing_opens_text(const std::string& path) {
    return "no program here opens text files or folders; the file is " + path;
}

}  // namespace glintora
