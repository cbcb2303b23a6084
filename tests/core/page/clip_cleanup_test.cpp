/*
 * Tests the cleaning of the clips folder in three layers. is_saved_clip_name decides by name
 * whether a file can be a candidate, choose_clips_to_trash picks from a plain list without
 * touching the disk, and clean_clips_folder does the whole job on real files in a temporary
 * folder. A name alone is not enough: before a clip goes, its contents are checked for having been
 * saved by Glintora. RecordingTrash stands in for the desktop's trash, so the tests can see what
 * was moved, in which order, and what happens when moving is refused.
 */
#include "page/clip_cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/unicode_text.h"
#include "saving/clip_info.h"
#include "saving/sidecar.h"
#include "support/saved_clip_file.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::TempDir;
using test::write_file;

constexpr std::int64_t kDay = 86'400;
constexpr std::uint64_t kGb = 1'000'000'000;

TEST(SavedClipName, IsWhatASaveGivesAndNothingElse) {
    struct Case {
        const char* name;
        bool saved;
    };
    // A saved name is some label, a space, the date and the time with dashes, and perhaps a number
    // in brackets. The label may hold spaces and digits itself, as "steam app 730" does, but it
    // may not be absent, and "(edit)" in place of a number marks an export.
    const Case cases[] = {
        {"Glintora 2026-05-01 18-30-00.mp4", true},
        {"Glintora 2026-05-01 18-30-00 (2).mp4", true},
        {"Firefox 2026-05-01 18-30-00.mp4", true},
        {"steam app 730 2026-05-01 18-30-00.mp4", true},
        {"Glintora 2026-05-01 18-30-00 (edit).mp4", false},  // an export
        {"Glintora 2026-05-01 18-30-00 (edit) (2).mp4", false},
        {"holiday.mp4", false},  // a typed name
        {"2026-05-01 18-30-00.mp4", false},
        {"Glintora 2026-05-01 18-30-0.mp4", false},
        {"Glintora 2026-05-01 18:30:00.mp4", false},
        {"Glintora 2026-05-01 18-30-00.mkv", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_saved_clip_name(c.name), c.saved) << c.name;
    }
}

// The day only keeps the names apart and in a readable order; the age that counts is the time
// given beside the name, not the date in it.
std::string saved(int day) {
    char name[64];
    std::snprintf(name, sizeof name, "Glintora 2026-05-%02d 12-00-00.mp4", day);
    return name;
}

TEST(CleanupChoice, OldestSavedClipsGoUntilTheFolderIsWithinItsLimits) {
    // Far enough from zero that times such as now - 40 * kDay stay positive.
    const std::int64_t now = 100 * kDay;
    // Another recorder's replay, named as a save names a clip.
    const std::string obs = "Replay 2026-05-01 12-00-00.mp4";
    struct Case {
        const char* what;
        std::vector<FolderClip> clips;
        CleanupLimits limits;
        // Indexes into clips, in the order the clips should go, which need not be the order of the
        // list.
        std::vector<std::size_t> to_trash;
        bool still_over;
        std::vector<std::string> not_ours = {};  // files the check refuses
        std::vector<std::string> skipped = {};
    };
    // Each clip is name, size, time of last writing and star; the limits are bytes and seconds,
    // and 0 turns a limit off. In the third case 6 GB must come under 3: index 1 is oldest and
    // leaves 4, index 2 follows and leaves 2. With kept clips and other files the total is 8
    // against 7, so one clip of 1 GB is enough. A clip exactly 30 days old stays under a 30-day
    // limit, and one of 31 goes. With both limits the old clip leaves 6 GB of 7, and index 1 must
    // still go to get under 4.
    const Case cases[] = {
        {"no limits", {{saved(1), 9 * kGb, 1 * kDay, false}}, {}, {}, false},
        {"under the size",
         {{saved(1), 2 * kGb, 1 * kDay, false}, {saved(2), 2 * kGb, 2 * kDay, false}},
         {5 * kGb, 0},
         {},
         false},
        {"oldest first until under, whatever the listing's order",
         {{saved(3), 2 * kGb, 3 * kDay, false},
          {saved(1), 2 * kGb, 1 * kDay, false},
          {saved(2), 2 * kGb, 2 * kDay, false}},
         {3 * kGb, 0},
         {1, 2},
         false},
        {"exactly at the limit is within it",
         {{saved(1), 2 * kGb, 1 * kDay, false}, {saved(2), 3 * kGb, 2 * kDay, false}},
         {5 * kGb, 0},
         {},
         false},
        {"kept clips, exports and other files count but stay",
         {{saved(1), 2 * kGb, 1 * kDay, true},
          {"Glintora 2026-05-01 12-00-00 (edit).mp4", 2 * kGb, 1 * kDay, false},
          {"holiday.mp4", 2 * kGb, 0, false},
          {saved(4), 1 * kGb, 4 * kDay, false},
          {saved(5), 1 * kGb, 5 * kDay, false}},
         {7 * kGb, 0},
         {3},
         false},
        {"only kept clips and other files over the limit",
         {{saved(1), 4 * kGb, 1 * kDay, true},
          {"holiday.mp4", 4 * kGb, 0, false},
          {saved(2), 1 * kGb, 2 * kDay, false}},
         {5 * kGb, 0},
         {2},
         true},
        {"older than the age limit, however small",
         {{saved(1), 1, now - 31 * kDay, false},
          {saved(2), 1, now - 30 * kDay, false},
          {saved(3), 1, now - 40 * kDay, true}},
         {0, 30 * kDay},
         {0},
         false},
        {"both limits: old ones, then size",
         {{saved(1), 1 * kGb, now - 40 * kDay, false},
          {saved(2), 3 * kGb, now - 5 * kDay, false},
          {saved(3), 3 * kGb, now - 1 * kDay, false}},
         {4 * kGb, 30 * kDay},
         {0, 1},
         false},
        {"another program's file with a saved clip's name is skipped, the next one goes",
         {{obs, 3 * kGb, 1 * kDay, false},
          {saved(2), 2 * kGb, 2 * kDay, false},
          {saved(3), 2 * kGb, 3 * kDay, false}},
         {5 * kGb, 0},
         {1},
         false,
         {obs},
         {obs}},
        {"old files not ours stay, and may leave the folder over",
         {{obs, 3 * kGb, now - 40 * kDay, false}, {saved(2), 1 * kGb, now - 35 * kDay, false}},
         {2 * kGb, 30 * kDay},
         {},
         true,
         {obs, saved(2)},
         {obs, saved(2)}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        // The check runs on a clip only once it is due to go. An Error refuses the clip, which is
        // then listed as skipped, and the search moves on to the next oldest.
        const CleanupChoice choice =
            choose_clips_to_trash(c.clips, c.limits, now, [&](const FolderClip& clip) -> Status {
                asked.push_back(clip.name);
                if (std::find(c.not_ours.begin(), c.not_ours.end(), clip.name) !=
                    c.not_ours.end()) {
                    return Error{"Glintora did not save it"};
                }
                return {};
            });
        EXPECT_EQ(choice.to_trash, c.to_trash) << c.what;
        EXPECT_EQ(choice.still_over, c.still_over) << c.what;
        std::vector<std::string> skipped;
        for (const SkippedClip& clip : choice.skipped) {
            skipped.push_back(clip.name);
        }
        EXPECT_EQ(skipped, c.skipped) << c.what;
        // Only the clips about to go are read: chosen or skipped, no others.
        EXPECT_EQ(asked.size(), choice.to_trash.size() + choice.skipped.size()) << c.what;
    }
}

// Moves files for real, into bin, so that the folder afterwards looks as it would after a true
// move to the trash. Set bin before the first move, on the same file system as the clips, since a
// rename can fail across file systems.
class RecordingTrash final : public Trash {
  public:
    Status move_to_trash(const std::filesystem::path& path) override {
        // The refusal comes first, so a refused path is neither recorded nor moved.
        if (refuse) {
            return Error{"the folder's file system has no trash"};
        }
        moved.push_back(path.filename());
        std::filesystem::rename(path, bin / path.filename());
        return {};
    }
    std::filesystem::path bin;
    bool refuse = false;
    std::vector<std::filesystem::path> moved;
};

class CleanupRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_);
        std::filesystem::create_directories(bin_.path());
        trash_.bin = bin_.path();
    }
    // A clip of `bytes` as a save writes it (or other `contents`), last
    // written `age_days` ago.
    std::filesystem::path clip(const std::string& name, std::size_t bytes, int age_days,
                               std::optional<std::string> contents = std::nullopt) {
        const auto path = folder_ / path_from_utf8(name);
        // When contents are given, bytes is not used, so callers can pass 0. The time has to be
        // set after this, because writing the file renews it.
        write_file(path, contents ? *contents : test::saved_clip_bytes(bytes));
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(24 * age_days));
        return path;
    }
    // Seconds since the Unix epoch on the real clock, to match the ages that clip() sets from the
    // current time.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    TempDir dir_;
    TempDir bin_;
    // Its initial value uses dir_, which therefore has to be declared above it.
    std::filesystem::path folder_ = dir_ / "clips";
    RecordingTrash trash_;
};

TEST_F(CleanupRun, MovesTheOldestClipWithItsPerSourceFilesAndLeavesKeptOnes) {
    const auto oldest = clip(saved(1), 4000, 3);
    const auto kept = clip(saved(2), 4000, 2);
    const auto newest = clip(saved(3), 4000, 1);
    // The oldest's per-source files count toward its size and go with it.
    std::filesystem::create_directories(sidecar_dir(oldest));
    // With these 3000 bytes the folder holds 15'000 bytes of clips and audio against a limit of
    // 10'000. The oldest clip takes its 4000 and these 3000 along, leaving 8000, so one clip is
    // enough.
    write_file(sidecar_dir(oldest) / "0.aac", std::string(3000, 'a'));
    ASSERT_TRUE(write_clip_info(kept, ClipInfo{"", {}, true, ""}));

    const CleanupOutcome outcome = clean_clips_folder(folder_, {10'000, 0}, now(), trash_);
    EXPECT_EQ(outcome.moved, 1u);
    EXPECT_EQ(outcome.bytes_moved, 7000u);
    EXPECT_EQ(outcome.problem, "");
    // The clip moves first and its folder of per-source files second, as two separate entries in
    // the trash.
    ASSERT_EQ(trash_.moved.size(), 2u);
    EXPECT_EQ(trash_.moved[0], oldest.filename());
    EXPECT_EQ(trash_.moved[1], sidecar_dir(oldest).filename());
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_FALSE(std::filesystem::exists(sidecar_dir(oldest)));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(newest));
}

TEST_F(CleanupRun, OnlyFilesThatSayGlintoraSavedThemGo) {
    // The first 200 bytes of a good clip make a file that begins properly and then breaks off.
    const std::string ours = test::saved_clip_bytes(2000);
    const struct {
        const char* what;
        std::string contents;
        const char* reason;
    } cases[] = {
        {"another recorder's clip", test::foreign_clip_bytes(2000), "Glintora did not save it"},
        {"a clip cut short inside its index", ours.substr(0, 200),
         "the file cannot be read as a clip (truncated box)"},
        {"not an MP4 at all", std::string(2000, 'x'),
         "the file cannot be read as a clip (not an MP4 file (no moov))"},
    };
    for (const auto& [what, contents, reason] : cases) {
        SCOPED_TRACE(what);
        // Every round starts with an empty folder and an empty record. The bin keeps the clip from
        // the round before, and the next rename replaces it, since the name is the same.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        trash_.moved.clear();
        // The name passes as a saved clip's and 50 days is past the limit of 30, so only the
        // contents can keep this file in place. It is also older than the clip of ours, which
        // shows that a refusal does not stop the run.
        const auto foreign = clip("Replay 2026-05-01 12-00-00.mp4", 0, 50, contents);
        const auto old = clip(saved(2), 2000, 40);
        const CleanupOutcome outcome = clean_clips_folder(folder_, {0, 30 * kDay}, now(), trash_);
        EXPECT_EQ(trash_.moved, std::vector<std::filesystem::path>{old.filename()});
        // The skipped file must still be there, byte for byte.
        EXPECT_EQ(test::read_file(foreign), contents);
        ASSERT_EQ(outcome.skipped.size(), 1u);
        EXPECT_EQ(outcome.skipped[0].name, foreign.filename().string());
        EXPECT_EQ(outcome.skipped[0].reason, reason);
    }
}

TEST_F(CleanupRun, WithoutATrashNothingIsRemovedAndThePageIsToldWhy) {
    const auto old = clip(saved(1), 10, 40);
    trash_.refuse = true;
    const CleanupOutcome outcome = clean_clips_folder(folder_, {0, 30 * kDay}, now(), trash_);
    // The clip is due at 40 days, but a failed move is not counted and does not lead to plain
    // deletion; the trash's reason is passed on behind a fixed opening.
    EXPECT_EQ(outcome.moved, 0u);
    EXPECT_EQ(outcome.problem,
              "Clips were not moved to the Trash: the folder's file system has no trash");
    EXPECT_TRUE(std::filesystem::exists(old));
}

}  // namespace
}  // namespace glintora
