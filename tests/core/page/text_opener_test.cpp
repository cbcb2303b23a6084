/*
 * Checks, case by case, which program is picked to open text: the result is an index into the
 * list, or nullopt when none fits.
 */
#include "page/text_opener.h"

#include <gtest/gtest.h>

#include <vector>

namespace glintora {
namespace {

TEST(TextOpener, TheDefaultUnlessItNeedsATerminalElseTheFirstWithAWindow) {
    const struct {
        const char* what;
        // The flags are needing a terminal, then being the default, so mousepad at index 1 beats
        // the earlier gedit.
        std::vector<TextApp> apps;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"the default", {{"gedit", false, false}, {"mousepad", false, true}}, 1},
        {"the default runs in a terminal",
         {{"vim", true, true}, {"nano", true, false}, {"gedit", false, false}},
         2},
        {"only terminal programs", {{"vim", true, true}, {"nano", true, false}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_text_app(c.apps), c.chosen) << c.what;
    }
}

}  // namespace
}  // namespace glintora
