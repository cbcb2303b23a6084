/*
 * Runs list_clips on real files in a temporary folder and checks which names it keeps, how it
 * orders them and what size and time it reports. make_clip writes a file and then sets its
 * modification time, so the expected order does not depend on how fast the test runs. names
 * reduces a listing to its file names for the order checks.
 */
#include "page/clip_listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8_text.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::TempDir;
using test::write_file;

// extra_ms puts the time partway into a second. file_clock may count from a different epoch than
// system_clock, hence the conversion.
std::filesystem::file_time_type at_unix_seconds(std::int64_t seconds, int extra_ms = 0) {
    const auto system = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
                        std::chrono::milliseconds(extra_ms);
    return std::chrono::file_clock::from_sys(system);
}

void make_clip(const std::filesystem::path& path, std::size_t size, std::int64_t seconds,
               int extra_ms = 0) {
    write_file(path, std::string(size, 'x'));
    // Set after the write, because writing updates the modification time.
    std::filesystem::last_write_time(path, at_unix_seconds(seconds, extra_ms));
}

std::vector<std::string> names(const std::vector<ClipEntry>& clips) {
    std::vector<std::string> out;
    for (const auto& clip : clips) {
        out.push_back(clip.name);
    }
    return out;
}

TEST(ListClips, KeepsMp4FilesOfAnyCaseNewestFirst) {
    TempDir dir;
    make_clip(dir / "A.MP4", 10, 1'700'000'100);
    make_clip(dir / "b.mp4", 20, 1'700'000'200);
    // This file and the .part below are newer than b.mp4, so either would head the list if its
    // extension were accepted.
    make_clip(dir / "c.mkv", 30, 1'700'000'300);
    make_clip(dir / "d.mp4.part", 30, 1'700'000'300);
    make_clip(dir / ".hidden.mp4", 5, 1'700'000'050);
    make_clip(dir / "empty.mp4", 0, 1'700'000'400);  // a save that left nothing usable
    // Stamped at 150.999 seconds past the base, which must come back as 150 and not 151.
    make_clip(dir / path_from_utf8_lossy("\xC3\xA9t\xC3\xA9.Mp4"), 7, 1'700'000'150, 999);
    std::filesystem::create_directories(dir / ".glintora" / "b");
    const auto clips = list_clips(dir.path());
    EXPECT_EQ(names(clips),
              (std::vector<std::string>{"b.mp4", "\xC3\xA9t\xC3\xA9.Mp4", "A.MP4", ".hidden.mp4"}));
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[0].size, 20u);
    EXPECT_EQ(clips[0].modified, 1'700'000'200);
    EXPECT_EQ(clips[1].modified, 1'700'000'150) << "rounded down";
    EXPECT_EQ(clips[2].size, 10u);
}

TEST(ListClips, SameSecondKeepsTheListingOrder) {
    TempDir dir;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4", "four.mp4"}) {
        make_clip(dir / name, 1, 1'600'000'000, 0);
    }
    make_clip(dir / "newer.mp4", 1, 1'600'000'001);
    // The four ties must follow directory iteration order, which the standard leaves unspecified,
    // so it is read here instead of being written down.
    std::vector<std::string> listing_order = {"newer.mp4"};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != "newer.mp4") {
            listing_order.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(names(list_clips(dir.path())), listing_order);
}

TEST(ListClips, SkipsFilesWrittenBefore1970) {
    TempDir dir;
    // Ten seconds before the epoch is dropped while exactly 0 is kept.
    make_clip(dir / "old.mp4", 1, -10);  // 1969-12-31 23:59:50
    make_clip(dir / "epoch.mp4", 1, 0);
    EXPECT_EQ(names(list_clips(dir.path())), (std::vector<std::string>{"epoch.mp4"}));
}

TEST(ListClips, MissingFolderIsEmpty) {
    TempDir dir;
    EXPECT_TRUE(list_clips(dir / "nothing here").empty());
    // A path to a plain file gives an empty list, just as a missing folder does.
    write_file(dir / "file", "x");
    EXPECT_TRUE(list_clips(dir / "file").empty());
}

}  // namespace
}  // namespace glintora
