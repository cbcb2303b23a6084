#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/os.h"
#include "support/scoped_env.h"

namespace glintora {
namespace {

using test::ScopedEnv;

// Without APPDATA the folder follows the XDG rules, then falls back to temp.
TEST(LinuxSettingsFolder, FallsBackThroughXdgConfigHomeThenHomeThenAPrivateTempFolder) {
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
        // No home folder: this user's private folder under the temporary one.
        {std::nullopt, std::nullopt, std::nullopt,
         os::temp_folder() / ("glintora-" + std::to_string(::getuid())) / "Glintora"},
    };
    for (const auto& c : cases) {
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(settings_folder(), c.expected);
    }
}

}  // namespace
}  // namespace glintora
