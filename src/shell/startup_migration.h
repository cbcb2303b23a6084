// The start-at-sign-in entry left by the program's earlier name moves to
// the current name, pointing at the running program.
#pragma once

#include "page/app_services.h"
#include "shell/shell_platform.h"

namespace glintora {

// When the legacy entry exists: removes it (a failure is ignored) and
// turns the current entry on. Otherwise nothing.
void migrate_legacy_startup(LegacyStartupEntry& legacy, StartupEntry& current);

}  // namespace glintora
