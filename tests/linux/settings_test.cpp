/*
 * Checks where clips go by default: the configured XDG videos folder if there is one, else Videos
 * under HOME, with Glintora appended in both cases. A forked child sets the environment, asks for
 * the folder and writes the answer to a file. The parent reads that file only after waiting for
 * the child to exit.
 */
#include "saving/settings.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// GLib reads the XDG user folders once per process, so every case runs in a
// child process of its own.
std::filesystem::path default_clips_dir_in_child(const std::optional<std::string>& home,
                                                 const std::string& user_dirs) {
    TempDir dir;
    write_file(dir / "result", "");
    const pid_t child = fork();
    if (child == 0) {
        ScopedEnv config_home("XDG_CONFIG_HOME", dir.path().string());
        ScopedEnv home_env("HOME", home);
        if (!user_dirs.empty()) {
            // Has to be written before default_clips_dir() makes GLib read it from the
            // configuration home.
            write_file(dir / "user-dirs.dirs", user_dirs);
        }
        write_file(dir / "result", default_clips_dir().string());
        // Skips destructors, so the folder's cleanup stays with the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return test::read_file(dir / "result");
}

TEST(LinuxDefaultClipsDir, FollowsXdgVideosThenHome) {
    EXPECT_EQ(default_clips_dir_in_child("/home/ana", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"),
              "/home/ana/Filme/Glintora");
    EXPECT_EQ(default_clips_dir_in_child("/home/ana", "XDG_VIDEOS_DIR=\"/media/v\"\n"),
              "/media/v/Glintora");
    EXPECT_EQ(default_clips_dir_in_child("/home/ana", ""), "/home/ana/Videos/Glintora");
}

}  // namespace
}  // namespace glintora
