/*
 * Checks when GPU compositing is reported as available. Each case builds its own device folder in
 * a temporary directory, sets or clears LIBGL_ALWAYS_SOFTWARE, and passes the folder to the
 * function, so the result does not depend on the machine's graphics card. The variable and the
 * folder last for one case.
 */
#include "linux/window/gtk_compositing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

TEST(GpuCompositing, NeedsARenderNodeAndNoForcedSoftwareGl) {
    struct Case {
        const char* what;
        std::vector<std::string> devices;
        bool folder_exists;
        std::optional<std::string> software_gl;
        bool expected;
    };
    const Case cases[] = {
        {"no folder (a virtual machine, a container)", {}, false, std::nullopt, false},
        {"a display card without a render node", {"card0"}, true, std::nullopt, false},
        {"a render node", {"card0", "renderD128"}, true, std::nullopt, true},
        {"a render node, software GL asked for", {"renderD128"}, true, "1", false},
        {"a render node, software GL turned off", {"renderD128"}, true, "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto dri = dir / "dri";
        if (c.folder_exists) {
            std::filesystem::create_directories(dri);
            for (const auto& device : c.devices) {
                // An ordinary one-byte file stands in for the device: the expected answers follow
                // from the names in the folder, with no real device node needed.
                std::ofstream(dri / device).put('\0');
            }
        }
        test::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software_gl);
        EXPECT_EQ(gpu_compositing_available(dri), c.expected);
    }
}

}  // namespace
}  // namespace glintora
