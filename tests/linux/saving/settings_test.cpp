/*
 * Checks the default clips folder against GLib's XDG user folders, and that loading a
 * configuration from a pipe, a device or an oversized file gives the defaults. Each folder case
 * forks a child that sets its own environment and hands its answer back through a file in a
 * temporary folder. The configuration cases share one log file, where the reason for each refusal
 * is looked up.
 */
#include "saving/settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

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
            // GLib looks for this file in the configuration home set above, so it has to exist
            // before default_clips_dir() is called.
            write_file(dir / "user-dirs.dirs", user_dirs);
        }
        write_file(dir / "result", default_clips_dir().string());
        // Leaves without returning into the test runner and without running destructors, so the
        // child does not tear down its copy of `dir` while the parent still needs the folder.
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

// Files that never end or would block a reader: refused at once with the
// read error line, and left as they are.
TEST(LinuxConfigFile, PipesDevicesAndHugeSparseFilesGiveTheDefaultsWithoutReading) {
    TempDir dir;
    open_log_in(dir / "log");
    const auto fifo = dir / "fifo.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto zero = dir / "zero.toml";
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto sparse = dir / "sparse.toml";
    write_file(sparse, "fps = 30\n");
    // 4 << 30 is 4294967296 bytes, 4096 times the 1048576-byte limit. The file grows by a hole, so
    // hardly any disk space is used.
    std::filesystem::resize_file(sparse, std::uintmax_t{4} << 30);

    struct Case {
        std::filesystem::path path;
        const char* error;
    };
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{zero, "not a regular file"},
                          Case{sparse, "the file is longer than 1048576 bytes"}}) {
        EXPECT_EQ(load_config(c.path), Config{}) << c.path;
        EXPECT_THAT(test::read_file(log_path_in(dir / "log")),
                    HasSubstr("config read error, using defaults: " + std::string(c.error)))
            << c.path;
    }
    close_log();
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(zero));
    EXPECT_EQ(std::filesystem::file_size(sparse), std::uintmax_t{4} << 30);
}

}  // namespace
}  // namespace glintora
