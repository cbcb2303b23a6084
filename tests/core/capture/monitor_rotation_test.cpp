/*
 * Checks that a monitor turned by 90 or 270 degrees swaps its width and height, that the other two
 * rotations keep them, and that a swapped size can be scaled to a clip's height.
 */
#include "capture/monitor_rotation.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

TEST(MonitorRotation, AQuarterTurnEitherWaySwapsTheRecordedSize) {
    struct Case {
        MonitorRotation rotation;
        OutputSize expected;
    };
    for (const Case& c : {Case{MonitorRotation::Identity, {2560, 1440}},
                          Case{MonitorRotation::Rotate90, {1440, 2560}},
                          Case{MonitorRotation::Rotate180, {2560, 1440}},
                          Case{MonitorRotation::Rotate270, {1440, 2560}}}) {
        const OutputSize size = rotated_size(2560, 1440, c.rotation);
        EXPECT_EQ(size.width, c.expected.width) << static_cast<int>(c.rotation);
        EXPECT_EQ(size.height, c.expected.height) << static_cast<int>(c.rotation);
    }
    // Scaled to a 1080-line clip, a portrait monitor keeps its shape.
    const OutputSize portrait = rotated_size(2560, 1440, MonitorRotation::Rotate90);
    const auto scaled = output_size(portrait.width, portrait.height, 1080);
    ASSERT_TRUE(scaled);
    // 1440 × 1080 / 2560 is 607.5; the result is the nearest even number below it, 606.
    EXPECT_EQ(scaled->width, 606u);
    EXPECT_EQ(scaled->height, 1080u);
}

}  // namespace
}  // namespace glintora
