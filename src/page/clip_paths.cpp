#include "page/clip_paths.h"

#include <utility>

#include "base/utf8_text.h"

namespace glintora {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return utf8_lossy(bytes);
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

void ClipsFolder::set(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
}

std::optional<std::filesystem::path> ClipsFolder::get() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

ClipsFolder& current_clips_folder() {
    static ClipsFolder folder;
    return folder;
}

void set_clips_folder(std::filesystem::path folder) {
    current_clips_folder().set(std::move(folder));
}

bool is_safe_clip_name(std::string_view name) {
#ifdef _WIN32
    // A colon names an alternate data stream or a drive.
    constexpr std::string_view kRefused("/\\:\0", 4);
#else
    // Colons are ordinary in file names here (a clip copied in with one can
    // be played and deleted); a backslash stays refused, so that a name
    // never means a path on the other platform.
    constexpr std::string_view kRefused("/\\\0", 3);
#endif
    if (name.empty() || name.find_first_of(kRefused) != name.npos || name.find("..") != name.npos) {
        return false;
    }
    // "." and names of dots and blanks only would name the folder itself (a
    // delete would then take the whole clips folder).
    return name.find_first_not_of(". ") != name.npos;
}

std::optional<std::filesystem::path> resolve_clip_path(const ClipsFolder& folder,
                                                       std::string_view name) {
    if (!is_safe_clip_name(name)) {
        return std::nullopt;
    }
    auto base = folder.get();
    if (!base) {
        return std::nullopt;
    }
    return *base / path_from_utf8_lossy(name);
}

std::optional<std::filesystem::path> resolve_clip_path(std::string_view name) {
    return resolve_clip_path(current_clips_folder(), name);
}

}  // namespace glintora
