/*
 * Moves a user's sign-in start to the current entry, once per start.
 */
#include "shell/startup_migration.h"

namespace glintora {

void migrate_legacy_startup(LegacyStartupEntry& legacy, StartupEntry& current) {
    if (!legacy.exists()) {
        return;
    }
    (void)legacy.remove();
    // Runs even if the removal failed; the next start then tries again.
    current.set(true);
}

}  // namespace glintora
