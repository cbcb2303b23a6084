#include "saving/pending_clip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/os.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

// A save cut short leaves its hidden temporary file; only one untouched for
// long enough goes, and nothing else in the folder.
TEST(AbandonedPendingClips, OnlyOldTemporaryClipFilesGo) {
    test::TempDir dir;
    const auto write = [&](const char* name, std::chrono::hours age) {
        const auto path = dir.path() / name;
        std::ofstream(path) << "data";
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    };
    write(".Glintora 2026-05-01 18-30-00.mp4.part", std::chrono::hours(3));  // abandoned
    write(".Glintora 2026-05-01 18-40-00 (2).mp4.part", std::chrono::hours(3));
    write(".Glintora 2026-05-01 19-00-00.mp4.part", std::chrono::hours(0));  // being written
    write("Glintora 2026-05-01 18-30-00.mp4", std::chrono::hours(3));
    write("notes.mp4.part", std::chrono::hours(3));  // not one of ours: no leading dot
    write(".settings.part", std::chrono::hours(3));

    constexpr std::int64_t kHour = 3600LL * 10'000'000;
    EXPECT_EQ(remove_abandoned_pending_clips(dir.path(), os::system_time_filetime() - kHour), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".Glintora 2026-05-01 18-30-00.mp4.part"));
    EXPECT_FALSE(
        std::filesystem::exists(dir.path() / ".Glintora 2026-05-01 18-40-00 (2).mp4.part"));
    for (const char* kept :
         {".Glintora 2026-05-01 19-00-00.mp4.part", "Glintora 2026-05-01 18-30-00.mp4",
          "notes.mp4.part", ".settings.part"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / kept)) << kept;
    }
    EXPECT_EQ(remove_abandoned_pending_clips(dir.path() / "missing", 0), 0u);
}

}  // namespace
}  // namespace glintora
