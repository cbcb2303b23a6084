// Keeping the clips folder within the user's limits: a size ("Keep the
// clips folder under {N} GB") and an age ("Move clips older than {D} days
// to the Trash"). Only clips Glintora saved are candidates, oldest first:
// named as a save names them and marked as ours inside the file. A clip
// the user keeps and every export or other file stay. Clips go to the
// Trash (Recycle Bin) with their per-source files, never deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "page/app_services.h"
#include "saving/settings.h"

namespace glintora {

// One MP4 of the clips folder.
struct FolderClip {
    std::string name;           // file name, UTF-8
    std::uint64_t bytes = 0;    // the file and its per-source files
    std::int64_t modified = 0;  // seconds since 1970 UTC
    bool keep = false;          // starred in the library
};

// A name a save gives: "{prefix} YYYY-MM-DD HH-MM-SS.mp4", maybe with a
// " (n)" of a second clip in the same second. An export's " (edit)" name,
// or a name the user typed, is not one.
bool is_saved_clip_name(std::string_view name);

// Whether the file says that Glintora saved it: the compressor name of its
// first video track. Another recorder's file (OBS names its replays
// "Replay YYYY-MM-DD HH-MM-SS.mp4") or a damaged one gives an error saying
// why. Reads only the file's index, bounded as the MP4 reader bounds it.
Status check_saved_by_glintora(const std::filesystem::path& clip);

struct CleanupLimits {
    std::uint64_t max_bytes = 0;  // 0: no size limit
    std::int64_t max_age = 0;     // seconds; 0: no age limit
    bool any() const { return max_bytes != 0 || max_age != 0; }
};
CleanupLimits cleanup_limits(const Config& config);

// A clip with a saved clip's name that the cleanup would have moved, left
// because the file did not say Glintora saved it.
struct SkippedClip {
    std::string name;
    std::string reason;
};

// Tells a candidate about to be moved from another program's file; asked
// only for those, as it reads the file.
using SavedClipCheck = std::function<Status(const FolderClip&)>;

struct CleanupChoice {
    std::vector<std::size_t> to_trash;  // indexes into the listing, oldest first
    std::vector<SkippedClip> skipped;   // oldest first
    std::uint64_t bytes_before = 0;     // every listed file
    std::uint64_t bytes_after = 0;      // once those are gone
    // The limit cannot be met by moving Glintora's own clips (kept clips
    // and other files alone are over it).
    bool still_over = false;
};

// Every saved clip older than the age limit; then, while the folder is
// over its size, the oldest saved clips left. Kept clips and other files
// count toward the size but are never chosen; nor is a clip `check`
// refuses, which is skipped.
CleanupChoice choose_clips_to_trash(std::span<const FolderClip> clips, const CleanupLimits& limits,
                                    std::int64_t now, const SavedClipCheck& check);

// The platform's trash for a path: moves it (file or folder) there, never
// deleting. An error when the path's file system has no trash.
class Trash {
  public:
    virtual ~Trash() = default;
    virtual Status move_to_trash(const std::filesystem::path& path) = 0;
};

// The desktop's bin as the cleanup uses it.
class ShellTrash final : public Trash {
  public:
    explicit ShellTrash(ShellActions& shell) : shell_(shell) {}
    Status move_to_trash(const std::filesystem::path& path) override {
        return shell_.recycle(path);
    }

  private:
    ShellActions& shell_;
};

struct CleanupOutcome {
    std::size_t moved = 0;
    std::uint64_t bytes_moved = 0;
    std::string problem;  // why some clip stayed, for the page; "" when none
    std::vector<SkippedClip> skipped;
};

// The folder's MP4s with their per-source files' sizes and keep marks.
std::vector<FolderClip> list_folder_clips(const std::filesystem::path& folder);

// Lists `folder`, chooses (reading the candidates' files with
// check_saved_by_glintora), and moves each chosen clip and then its
// per-source folder to `trash`. The first refusal stops the run: nothing
// more is moved and `problem` says why.
CleanupOutcome clean_clips_folder(const std::filesystem::path& folder, const CleanupLimits& limits,
                                  std::int64_t now, Trash& trash);

}  // namespace glintora
