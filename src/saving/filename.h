// How clips are named: the time-stamped name of a saved clip, the safe file
// name made from a name the user typed, the default export name, numbered
// names on collisions, and the stem that also names a clip's sidecar folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/durable_file.h"
#include "base/result.h"

namespace glintora {

// The local wall-clock time, field by field.
struct LocalTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
};

// Implemented per platform.
LocalTime local_time_now();

// "Glintora 2025-01-31 09-05-07".
std::string clip_base_name(const LocalTime& time);

// folder/"{base}.mp4", or the first free folder/"{base} ({n}).mp4", n = 2, 3...
// Checks only; create_clip_file is the race-free form for writing.
std::filesystem::path unique_clip_path(const std::filesystem::path& folder, std::string_view base);

// folder/"{base}.mp4" for n = 1, else folder/"{base} ({n}).mp4".
std::filesystem::path numbered_clip_path(const std::filesystem::path& folder, std::string_view base,
                                         unsigned n);

// A safe file name ending in ".mp4" made from text the user typed; absent
// when nothing usable is left.
std::optional<std::string> sanitize_clip_name(std::string_view text);

// A free path next to `source` for an export, named from `user_text` when
// that gives a usable name, else "{stem} (edit).mp4".
std::filesystem::path export_path(const std::filesystem::path& source,
                                  std::optional<std::string_view> user_text);

// The last path component without its extension (".hidden" stays whole).
std::string file_stem(const std::filesystem::path& path);

// A file created for writing under the first free name.
struct CreatedFile {
    std::filesystem::path path;
    DurableFile file;
};

// Picks a name and creates the file in one step: folder/"{base}.mp4", then
// "{base} ({n}).mp4" for n = 2, 3, ... Creation succeeds only if the name is
// free, so saves running at once (in one process or several) never share a
// file. The error carries the path that could not be created and the
// system's error text.
struct CreateFileError {
    std::filesystem::path path;
    std::string error;
};
std::variant<CreatedFile, CreateFileError> create_clip_file(const std::filesystem::path& folder,
                                                            std::string_view base);

// The same for an export: the first free name of export_path, created.
std::variant<CreatedFile, CreateFileError> create_export_file(
    const std::filesystem::path& source, std::optional<std::string_view> user_text);

}  // namespace glintora
