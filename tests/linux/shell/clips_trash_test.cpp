// The clips folder's cleanup against the desktop's real trash: a private
// home's freedesktop.org trash, through GIO as the program uses it.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

#include "linux/media_commands.h"
#include "linux/shell/shell_actions.h"
#include "page/clip_cleanup.h"
#include "saving/clip_info.h"
#include "saving/sidecar.h"
#include "support/fake_shell_parts.h"
#include "support/saved_clip_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(ClipsTrash, TheOldestClipsGoToTheTrashWithTheirSourcesAndKeptOnesStay) {
    // The clips and the data folder share one temporary home and so one filesystem, which lets GIO
    // use the home trash under XDG_DATA_HOME instead of one at the top of another mount.
    TempDir home;
    const std::filesystem::path data = home / "data";
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv data_env("XDG_DATA_HOME", data.string());
    // GLib reads the folder once per process: only a fresh one trashes here.
    if (std::filesystem::path(g_get_user_data_dir()) != data) {
        GTEST_SKIP() << "GLib's data folder was read before this test";
    }
    const std::filesystem::path clips = home / "Videos" / "Glintora";
    std::filesystem::create_directories(clips);
    const auto now = std::chrono::system_clock::now();
    // Sets the modification time back by whole 24-hour days; the cleanup below is expected to
    // judge age by it, not by the date in the file name.
    const auto age = [&](const std::filesystem::path& path, int days_old) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(24 * days_old));
        return path;
    };
    const std::string clip_bytes = test::saved_clip_bytes(1000);
    const auto clip = [&](const std::string& name, int days_old) {
        write_file(clips / name, clip_bytes);
        return age(clips / name, days_old);
    };
    // With a limit of 30 days, age alone would take the first three clips. Only the plain one may
    // go: the star protects the second, being an edit the third, and the fourth is just a day old.
    const auto oldest = clip("Glintora 2026-04-01 10-00-00.mp4", 40);
    const auto starred = clip("Glintora 2026-04-02 10-00-00.mp4", 39);
    const auto export_file = clip("Glintora 2026-04-01 10-00-00 (edit).mp4", 38);
    const auto recent = clip("Glintora 2026-05-09 10-00-00.mp4", 1);
    // Another recorder's replay, named as ours are, made by FFmpeg.
    const auto obs_replay = clips / "Replay 2026-03-01 10-00-00.mp4";
    ASSERT_EQ(test::run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=10 -t 1 "
                                "-c:v libx264 -preset ultrafast " +
                                test::quoted(obs_replay.string()))
                  .exit_code,
              0);
    // Has to follow the FFmpeg run, which sets a fresh modification time. At 50 days this is the
    // oldest file in the folder, so only its origin can save it.
    age(obs_replay, 50);
    std::filesystem::create_directories(sidecar_dir(oldest));
    write_file(sidecar_dir(oldest) / "0.aac", "sound");
    // This record, with its `true`, is what keeps the 39-day-old clip.
    ASSERT_TRUE(write_clip_info(starred, ClipInfo{"", {}, true, ""}));

    test::Events events;
    test::FakeTray tray(events);
    LinuxShellActions actions(tray);
    ShellTrash trash(actions);
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The age limit is 30 * 86'400 = 2592000 seconds. The current time is passed in as seconds
    // since the epoch, so it has to come from the system clock like the files' ages.
    const CleanupOutcome outcome = clean_clips_folder(clips, {0, 30 * 86'400}, seconds, trash);
    EXPECT_EQ(outcome.moved, 1u);
    EXPECT_EQ(outcome.problem, "");
    // Only the foreign recording is reported as skipped; the starred clip and the edit stay
    // without a mention.
    ASSERT_EQ(outcome.skipped.size(), 1u);
    EXPECT_EQ(outcome.skipped[0].name, obs_replay.filename().string());
    EXPECT_EQ(outcome.skipped[0].reason, "Glintora did not save it");

    // The freedesktop.org trash keeps the content under files/ and a matching .trashinfo record
    // under info/, so both halves are checked.
    const std::filesystem::path bin = data / "Trash";
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_EQ(read_file(bin / "files" / oldest.filename()), clip_bytes);
    EXPECT_TRUE(
        std::filesystem::exists(bin / "info" / (oldest.filename().string() + ".trashinfo")));
    // The per-source folder went too, under the clip's stem.
    EXPECT_FALSE(std::filesystem::exists(sidecar_dir(oldest)));
    EXPECT_EQ(read_file(bin / "files" / sidecar_dir(oldest).filename() / "0.aac"), "sound");
    EXPECT_TRUE(std::filesystem::exists(starred));
    EXPECT_TRUE(std::filesystem::exists(export_file));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(obs_replay));
}

}  // namespace
}  // namespace glintora
