// How clip names that come from the page become paths in the clips folder.
// Every name the page sends, over the clip protocol or in a message, goes
// through resolve_clip_path; nothing else turns page text into a path.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace glintora {

// "%XY" (two hexadecimal digits, either case) becomes the byte 0xXY; any other
// "%" stays as it is. The resulting bytes are read as UTF-8, invalid
// sequences becoming U+FFFD.
std::string percent_decode(std::string_view text);

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes "%XY" with
// upper-case hexadecimal digits. percent_decode reverses it.
std::string percent_encode(std::string_view text);

// The folder that clip names are resolved in. Set at start-up and after
// every settings change, read from the main thread, clip-protocol workers and
// the export thread; the lock is held only to copy or replace the path.
class ClipsFolder {
  public:
    void set(std::filesystem::path folder);
    std::optional<std::filesystem::path> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
};

// The process-wide current clips folder.
ClipsFolder& current_clips_folder();
void set_clips_folder(std::filesystem::path folder);

// Whether `name` may name a file directly inside the clips folder: not empty,
// no "/", "\" or ":", no "..", no NUL, and not made only of dots and blanks
// (which name the folder itself once Windows trims them).
bool is_safe_clip_name(std::string_view name);

// The clips folder joined with `name` (UTF-8), or nothing when the name is
// refused or no folder is set.
std::optional<std::filesystem::path> resolve_clip_path(const ClipsFolder& folder,
                                                       std::string_view name);
std::optional<std::filesystem::path> resolve_clip_path(std::string_view name);

}  // namespace glintora
