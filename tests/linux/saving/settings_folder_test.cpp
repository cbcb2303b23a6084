#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/os.h"
#include "saving/settings.h"
#include "support/scoped_env.h"

namespace glintora {
namespace {

using test::ScopedEnv;

std::filesystem::path account_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

// Without APPDATA the folder follows the XDG rules, then HOME, then the
// account's home from the user database: never a relative path.
TEST(LinuxSettingsFolder, FallsBackThroughXdgConfigHomeThenHomeThenTheAccountsHome) {
    ASSERT_TRUE(account_home().is_absolute());
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"/a", "/x", "/h", "/a/Glintora"},
        {std::nullopt, "/x", "/h", "/x/Glintora"},
        {"", "/x", "/h", "/x/Glintora"},
        {std::nullopt, "relative", "/h", "/h/.config/Glintora"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/Glintora"},
        // No usable HOME: the account's home.
        {std::nullopt, std::nullopt, std::nullopt, account_home() / ".config/Glintora"},
        {std::nullopt, std::nullopt, "", account_home() / ".config/Glintora"},
        {std::nullopt, std::nullopt, "relative", account_home() / ".config/Glintora"},
    };
    for (const auto& c : cases) {
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(settings_folder(), c.expected);
    }
}

// With no HOME the default clips folder was the relative "Videos/Glintora",
// inside whatever folder Glintora was started from.
TEST(LinuxSettingsFolder, TheDefaultClipsFolderIsAbsoluteWithoutHome) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        ScopedEnv home("HOME", value);
        const auto folder = default_clips_dir();
        EXPECT_TRUE(folder.is_absolute()) << folder;
        if (!known_videos_folder()) {
            EXPECT_EQ(folder, account_home() / "Videos/Glintora");
        }
    }
}

}  // namespace
}  // namespace glintora
