// The clips folder's cleanup against the desktop's real trash: a private
// home's freedesktop.org trash, through GIO as the program uses it.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

#include "linux/shell/shell_actions.h"
#include "page/clip_cleanup.h"
#include "saving/clip_info.h"
#include "saving/sidecar.h"
#include "support/fake_shell_parts.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Four clips differ in age, name and stored info, and a single cleanup pass must pick out just one
// of them. The checks then look at both ends: what left the clips folder, and what arrived in the
// trash with its content intact.
TEST(ClipsTrash, TheOldestClipsGoToTheTrashWithTheirSourcesAndKeptOnesStay) {
    TempDir home;
    const std::filesystem::path data = home / "data";
    // Both variables must be set before the first g_get_user_data_dir call in this process,
    // because GLib keeps the answer from then on.
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv data_env("XDG_DATA_HOME", data.string());
    // GLib reads the folder once per process: only a fresh one trashes here.
    if (std::filesystem::path(g_get_user_data_dir()) != data) {
        GTEST_SKIP() << "GLib's data folder was read before this test";
    }
    const std::filesystem::path clips = home / "Videos" / "Glintora";
    std::filesystem::create_directories(clips);
    const auto now = std::chrono::system_clock::now();
    const auto clip = [&](const std::string& name, int days_old) {
        const auto path = clips / name;
        write_file(path, std::string(1000, 'v'));
        // The age comes from the modification time, set here by hand, and doesn't follow from the
        // date in the name.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(24 * days_old));
        return path;
    };
    // With a limit of 30 days, the ages 40, 39 and 38 are all past it and 1 is not. Only the first
    // clip may go: the second is kept by its info, the third is an edit.
    const auto oldest = clip("Glintora 2026-04-01 10-00-00.mp4", 40);
    const auto starred = clip("Glintora 2026-04-02 10-00-00.mp4", 39);
    const auto export_file = clip("Glintora 2026-04-01 10-00-00 (edit).mp4", 38);
    const auto recent = clip("Glintora 2026-05-09 10-00-00.mp4", 1);
    std::filesystem::create_directories(sidecar_dir(oldest));
    write_file(sidecar_dir(oldest) / "0.aac", "sound");
    // The true in this info is what exempts the clip, which is otherwise old enough to go.
    ASSERT_TRUE(write_clip_info(starred, ClipInfo{"", {}, true, ""}));

    test::Events events;
    test::FakeTray tray(events);
    LinuxShellActions actions(tray);
    ShellTrash trash(actions);
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The age limit is in seconds, 30 * 86'400 = 2'592'000, and so is the current time, counted
    // from the Unix epoch.
    const CleanupOutcome outcome = clean_clips_folder(clips, {0, 30 * 86'400}, seconds, trash);
    // The clip and its folder of sources count as one move.
    EXPECT_EQ(outcome.moved, 1u);
    EXPECT_EQ(outcome.problem, "");

    const std::filesystem::path bin = data / "Trash";
    EXPECT_FALSE(std::filesystem::exists(oldest));
    // The trash keeps the item itself under files and its record under info, with .trashinfo added
    // to the full file name.
    EXPECT_EQ(read_file(bin / "files" / oldest.filename()), std::string(1000, 'v'));
    EXPECT_TRUE(
        std::filesystem::exists(bin / "info" / (oldest.filename().string() + ".trashinfo")));
    // The per-source folder went too, under the clip's stem.
    EXPECT_FALSE(std::filesystem::exists(sidecar_dir(oldest)));
    EXPECT_EQ(read_file(bin / "files" / sidecar_dir(oldest).filename() / "0.aac"), "sound");
    EXPECT_TRUE(std::filesystem::exists(starred));
    EXPECT_TRUE(std::filesystem::exists(export_file));
    EXPECT_TRUE(std::filesystem::exists(recent));
}

}  // namespace
}  // namespace glintora
