/*
 * Turns a clip's record into JSON text and back, and stores it in the clip's sidecar folder.
 * Writing reports its errors, while reading turns any failure into an empty record, so a damaged
 * file never keeps a clip from being used. The parser is strict about types: one bad field refuses
 * the whole record.
 */
#include "saving/clip_info.h"

#include <nlohmann/json.hpp>

#include "base/durable_file.h"
#include "base/unicode_text.h"
#include "saving/sidecar.h"

namespace glintora {

using nlohmann::json;
using nlohmann::ordered_json;

// Markers are written as they come. They must be ascending and not negative, or the parser will
// later refuse the record and the clip will read back as having none.
std::string clip_info_json(const ClipInfo& info) {
    ordered_json document;
    document["version"] = 1;
    document["app"] = info.app;
    document["markers_ms"] = info.markers_ms;
    document["keep"] = info.keep;
    document["note"] = info.note;
    // The replace handler swaps invalid UTF-8, say in an application's name, for U+FFFD; the
    // default one would throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<ClipInfo> parse_clip_info_json(std::string_view text) {
    // Without exceptions, a syntax error yields a discarded value, which is not an object, so the
    // next test catches it too.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return std::nullopt;
    }
    ClipInfo info;
    if (const auto app = document.find("app"); app != document.end()) {
        if (!app->is_string()) {
            return std::nullopt;
        }
        info.app = app->get<std::string>();
    }
    if (const auto note = document.find("note"); note != document.end()) {
        if (!note->is_string()) {
            return std::nullopt;
        }
        info.note = note->get<std::string>();
    }
    if (const auto keep = document.find("keep"); keep != document.end()) {
        if (!keep->is_boolean()) {
            return std::nullopt;
        }
        info.keep = keep->get<bool>();
    }
    if (const auto markers = document.find("markers_ms"); markers != document.end()) {
        if (!markers->is_array()) {
            return std::nullopt;
        }
        for (const json& marker : *markers) {
            // The library holds signed and unsigned integers apart. Negative values are refused,
            // and so are unsigned ones above INT64_MAX, which would turn negative in the
            // conversion below.
            if (!marker.is_number_integer() ||
                (!marker.is_number_unsigned() && marker.get<std::int64_t>() < 0) ||
                (marker.is_number_unsigned() &&
                 marker.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
                return std::nullopt;
            }
            const std::int64_t at = marker.get<std::int64_t>();
            // Equal neighbours pass: 5, 5, 9 is accepted, while 5, 4 refuses the record.
            if (!info.markers_ms.empty() && at < info.markers_ms.back()) {
                return std::nullopt;
            }
            info.markers_ms.push_back(at);
        }
    }
    return info;
}

Status write_clip_info(const std::filesystem::path& clip, const ClipInfo& info) {
    auto folder = open_sidecar_dir(clip, true);
    if (!folder) {
        return folder.error();
    }
    const std::filesystem::path name = path_from_utf8(kClipInfoName);
    if (Status written =
            folder->write_file_atomically(name, clip_info_json(info), FileAccess::owner_only);
        !written) {
        return Error{"cannot write " + path_to_utf8(folder->path() / name) + ": " +
                     written.message()};
    }
    return {};
}

ClipInfo read_clip_info(const std::filesystem::path& clip) {
    auto folder = open_sidecar_dir(clip, false);
    if (!folder) {
        return {};
    }
    // The size limit bounds what is read into memory. Callers cannot tell a missing, oversized or
    // malformed file from an empty record.
    auto text = folder->read_whole_file(path_from_utf8(kClipInfoName), nullptr, kMaxClipInfoBytes);
    if (!text) {
        return {};
    }
    return parse_clip_info_json(*text).value_or(ClipInfo{});
}

}  // namespace glintora
