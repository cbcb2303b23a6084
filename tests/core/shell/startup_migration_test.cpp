/*
 * Runs migrate_legacy_startup twice on each row of a table of startup states, with fakes for the
 * legacy and the current entry. The first call is checked for the end state of both entries and
 * for the writes made to the current one. The second call, on the same fakes, shows what a
 * repeated start does.
 */
#include "shell/startup_migration.h"

#include <gtest/gtest.h>

#include "support/fake_shell_parts.h"

namespace glintora {
namespace {

TEST(StartupMigration, LegacyEntryMovesToTheCurrentName) {
    const struct {
        const char* name;
        bool legacy;
        bool removable;
        bool current_before;
        bool legacy_after;
        bool current_after;
        // Values written to the current entry by the first call. The end state alone can't show a
        // refresh of an entry that was already on.
        std::vector<bool> sets;
    } cases[] = {
        {"nothing to migrate", false, true, false, false, false, {}},
        {"current only stays as it is", false, true, true, false, true, {}},
        {"legacy moves", true, true, false, false, true, {true}},
        {"legacy moves and refreshes the current entry", true, true, true, false, true, {true}},
        {"legacy that cannot be removed still turns the option on",
         true,
         false,
         false,
         true,
         true,
         {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeLegacyStartup legacy;
        legacy.present = c.legacy;
        legacy.removable = c.removable;
        test::FakeStartup current;
        current.on = c.current_before;
        migrate_legacy_startup(legacy, current);
        EXPECT_EQ(legacy.present, c.legacy_after);
        EXPECT_EQ(current.on, c.current_after);
        EXPECT_EQ(current.sets, c.sets);
        // A second start finds nothing more to do (unless removal failed).
        current.sets.clear();
        migrate_legacy_startup(legacy, current);
        // A legacy entry that could not be removed is found again, so the option is written once
        // more.
        EXPECT_EQ(current.sets.size(), c.legacy_after ? 1u : 0u);
    }
}

}  // namespace
}  // namespace glintora
