// The Linux shell's parts on their own: the autostart file and its
// migration, and the single-instance lock with its hand-over socket.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "linux/shell/autostart_entry.h"
#include "linux/shell/single_instance.h"
#include "shell/startup_migration.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

TEST(AutostartEntry, WritesTheQuotedProgramWithBackgroundAndRemovesIt) {
    test::TempDir dir;
    // autostart_folder() follows this variable, so it is redirected first; otherwise the test
    // would write into the real autostart folder of whoever runs it.
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    ASSERT_EQ(autostart_folder(), dir.path() / "autostart");
    const auto file = autostart_folder() / "glintora.desktop";
    AutostartEntry entry(file, "/opt/my apps/glintora", dir.path() / "icons");
    EXPECT_FALSE(entry.exists());
    entry.set(false);  // already off: nothing happens
    EXPECT_FALSE(entry.exists());
    entry.set(true);
    EXPECT_TRUE(entry.exists());
    const std::string text = test::read_file(file);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    // The quotes keep the space from splitting the command into /opt/my and apps/glintora. TryExec
    // below holds a plain path, not a command line, and so has none.
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/glintora\" --background\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // Once the program is removed, desktops skip the entry instead of
    // running a missing file at every login.
    EXPECT_NE(text.find("\nTryExec=/opt/my apps/glintora\n"), std::string::npos) << text;
    // The entry shows the program's icon, written beside it as a PNG.
    const auto icon = dir.path() / "icons" / "glintora.png";
    EXPECT_NE(text.find("\nIcon=" + icon.string() + "\n"), std::string::npos) << text;
    // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(test::read_file(icon).substr(1, 3), "PNG");
    entry.set(false);
    EXPECT_FALSE(entry.exists());
}

TEST(AutostartEntry, AnInstalledProgramNamesItsIconABuildTreeOneNone) {
    test::TempDir dir;
    const auto prefix = dir / "opt";
    const auto program = prefix / "bin" / "glintora";
    const auto icon = prefix / "share/icons/hicolor/256x256/apps/glintora.png";
    std::filesystem::create_directories(program.parent_path());
    test::write_file(program, "");
    const auto file = dir / "autostart" / "glintora.desktop";
    // No icon folder is given here, so the entry can only name an icon that is already installed
    // under the program's prefix.
    AutostartEntry entry(file, program);

    // The icon does not exist yet, as in a build tree: the Icon line is left out rather than
    // naming a missing file.
    entry.set(true);
    EXPECT_EQ(installed_icon(program), "");
    EXPECT_EQ(test::read_file(file).find("\nIcon="), std::string::npos);

    std::filesystem::create_directories(icon.parent_path());
    test::write_file(icon, "png");
    // Setting an entry that is already on rewrites its file, which is how the newly installed icon
    // gets in.
    entry.set(true);
    EXPECT_EQ(installed_icon(program), icon.string());
    EXPECT_NE(test::read_file(file).find("\nIcon=" + icon.string() + "\n"), std::string::npos);
    EXPECT_EQ(autostart_file_text("/usr/bin/glintora", "glintora"),
              "[Desktop Entry]\nType=Application\nName=Glintora\nComment=Glintora instant "
              "replay\nExec=\"/usr/bin/glintora\" --background\nTryExec=/usr/bin/glintora\n"
              "Icon=glintora\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntry, ReservedCharactersInThePathAreEscaped) {
    // The expected texts went through two layers. Exec quoting puts a backslash before a double
    // quote, backtick, dollar sign or backslash; the string escaping of the file format then
    // doubles each backslash. In /a\b/g one backslash becomes two, then four. A percent sign is
    // doubled because a single one starts a field code, and a newline becomes \n so that a path
    // cannot add a line of its own.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/glintora", R"("/usr/bin/glintora")"},
        {"/a\"b/g", R"("/a\\"b/g")"},
        {"/a$b`c/g", R"("/a\\$b\\`c/g")"},
        {"/a\\b/g", R"("/a\\\\b/g")"},
        {"/100%/g", R"("/100%%/g")"},
        {"/a\nExec=evil/g", R"("/a\nExec=evil/g")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
    }
    // A plain string value gets only the second layer: one backslash becomes two, not four.
    EXPECT_EQ(desktop_string("/a\\b\nExec=evil"), R"(/a\\b\nExec=evil)");
}

TEST(AutostartEntry, TheEarlierNamesEntryMovesToGlintora) {
    test::TempDir dir;
    const auto legacy_file = dir / "brevanto.desktop";
    test::write_file(legacy_file, "[Desktop Entry]\nExec=brevanto --background\n");
    LegacyAutostartEntry legacy(legacy_file);
    AutostartEntry current(dir / "glintora.desktop", "/usr/bin/glintora");
    // The old entry was on, so the new one is switched on and the old file removed. The new file
    // names the current program instead of carrying over the old command.
    migrate_legacy_startup(legacy, current);
    EXPECT_FALSE(std::filesystem::exists(legacy_file));
    EXPECT_TRUE(current.exists());
    EXPECT_NE(test::read_file(dir / "glintora.desktop").find("/usr/bin/glintora"),
              std::string::npos);
}

// Runs the default main context until `done` or a few seconds pass.
template <class Done>
void iterate_until(Done done) {
    // The monotonic clock counts microseconds, so this is five seconds from now. Running out of
    // time is not reported here; callers check their condition afterwards.
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) {
        // Does not block, so `done` is asked again about every millisecond even when no event
        // arrives.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

TEST(SingleInstance, OneLockPerFolderAndTextsReachTheHolder) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0700);
    auto first = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(first) << first.message();
    ASSERT_TRUE(first->has_value());
    auto second = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(second);
    // A lock held by someone else is not an error: the call succeeds with an empty optional. Only
    // a real failure makes the outer result false.
    EXPECT_FALSE(second->has_value());

    std::vector<std::string> received;
    std::vector<HandOverReply> replies;
    auto server = HandOverServer::listen(dir.path(), [&](std::string text, HandOverReply reply) {
        received.push_back(std::move(text));
        // Keeps the reply beyond the callback, so that the test can answer it later or drop it.
        replies.push_back(std::move(reply));
    });
    ASSERT_TRUE(server) << server.message();
    for (const std::string& text :
         {std::string("show"), std::string("save"), std::string("sa\xFFve")}) {
        std::atomic<bool> taken = false;
        // Sends from a second thread because this one has to iterate the main context for the
        // server to take the text; a direct call would leave nobody to serve it.
        std::thread sender([&] { taken = hand_over_text(dir.path(), text).taken; });
        iterate_until([&] { return taken.load(); });
        sender.join();
        EXPECT_TRUE(taken) << text;
    }
    // The byte FF cannot occur in UTF-8, so it arrives as the replacement character U+FFFD, which
    // is EF BF BD.
    EXPECT_EQ(received, (std::vector<std::string>{"show", "save", "sa\xEF\xBF\xBDve"}));
    // Drops the three replies gathered so far; the cases below wait for the list to become
    // non-empty and expect exactly one entry.
    replies.clear();

    // A sender that waits hears the reply, sent later from another thread;
    // one whose reply is dropped, or comes too late, hears none.
    const struct {
        const char* what;
        std::optional<std::string> reply;  // absent: dropped
        std::chrono::milliseconds wait;
        std::optional<std::string> heard;
    } cases[] = {
        {"reply", "failed Could not save the clip: the disk is full.", std::chrono::seconds(5),
         "failed Could not save the clip: the disk is full."},
        {"dropped", std::nullopt, std::chrono::seconds(5), std::nullopt},
        {"too late", "saved /x.mp4", std::chrono::milliseconds(300), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<HandOverAnswer> answer;
        std::atomic<bool> done = false;
        std::thread sender([&] {
            answer = hand_over_text(dir.path(), "save", true, c.wait);
            done = true;
        });
        iterate_until([&] { return !replies.empty(); });
        ASSERT_EQ(replies.size(), 1u);
        // Taken out of the list and then moved into the thread below, so that in the "dropped"
        // case the reply goes away uncalled when that thread ends.
        HandOverReply reply = std::move(replies.front());
        replies.clear();
        std::thread replier([&, reply = std::move(reply)]() mutable {
            // Only the "too late" case has a reply that should not be heard. It is sent after 300
            // + 500 = 800 ms, when the sender's 300 ms wait is over.
            if (!c.heard && c.reply) {
                std::this_thread::sleep_for(c.wait + std::chrono::milliseconds(500));
            }
            if (c.reply) {
                reply(*c.reply);
            }
        });
        // Joined before the main context is iterated again, so reply() has to return without help
        // from the main loop.
        replier.join();
        iterate_until([&] { return done.load(); });
        sender.join();
        ASSERT_TRUE(answer);
        // True in all three cases: whether the text was taken is separate from whether an outcome
        // came back.
        EXPECT_TRUE(answer->taken);
        EXPECT_EQ(answer->outcome, c.heard);
    }

    // Once the holder is gone, the next start gets the lock and nobody
    // answers a hand-over.
    server->reset();
    first->reset();
    EXPECT_FALSE(hand_over_text(dir.path(), "show").taken);
    auto again = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->has_value());
}

// Without a runtime folder of our own the fallback lies in our own home:
// a folder under the shared temporary one could be made first by anyone.
TEST(SingleInstance, WithoutAUsableRuntimeFolderAPrivateOneInTheHomeIsUsed) {
    test::TempDir tmp;
    const auto home = tmp / "home";
    std::filesystem::create_directories(home);
    test::ScopedEnv home_env("HOME", home.string());
    test::ScopedEnv temp("TMPDIR", tmp.path().string());
    // Another user's folders: a runtime folder and the old shared fallback.
    const auto others = tmp / "others-runtime";
    const auto shared = tmp / ("glintora-" + std::to_string(getuid()));
    for (const auto& planted : {others, shared}) {
        std::filesystem::create_directories(planted);
        ::chmod(planted.c_str(), 0777);
        // Only root can give a folder to another user. Otherwise the folders stay ours, and their
        // open mode 0777 alone has to make them unfit.
        if (getuid() == 0) {
            ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        }
    }
    // Four ways to have no usable runtime folder: unset, empty, relative, and a folder open to
    // others. All must lead to the same place in the home.
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/run"),
          std::optional<std::string>(others.string())}) {
        SCOPED_TRACE(runtime.value_or("(unset)"));
        test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime);
        auto folder = instance_folder();
        ASSERT_TRUE(folder) << folder.message();
        EXPECT_EQ(folder->parent_path(), home / ".cache" / "Glintora");
        EXPECT_TRUE(folder->filename().string().starts_with("instance-")) << *folder;
        struct stat info {};
        ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, getuid());
        // The lock and the socket work there.
        auto lock = InstanceLock::acquire(*folder);
        ASSERT_TRUE(lock) << lock.message();
        EXPECT_TRUE(lock->has_value());
    }
    // A folder of that name that others may enter is refused.
    test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
    // The environment stays the same between the two calls, so the second one meets the folder
    // just opened to 0755. It fails instead of tightening the mode or picking another place.
    auto folder = instance_folder();
    ASSERT_TRUE(folder);
    ::chmod(folder->c_str(), 0755);
    EXPECT_FALSE(instance_folder());
}

}  // namespace
}  // namespace glintora
