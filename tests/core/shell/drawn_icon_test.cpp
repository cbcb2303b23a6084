/*
 * Checks the icon that is drawn in code as a square BGRA image: a red dot inside a light ring on a
 * transparent ground. One test samples exact pixels at 32 by 32, including the soft edges, and the
 * other samples three spots at several sizes to show that the figure scales.
 */
#include "shell/drawn_icon.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

struct Bgra {
    int b, g, r, a;
    friend bool operator==(const Bgra&, const Bgra&) = default;
};

Bgra pixel(const std::vector<std::uint8_t>& image, int size, int row, int column) {
    // Rows follow each other without padding, four bytes per pixel: at size 32, row 15 and column
    // 15 start at byte (15 * 32 + 15) * 4 = 1980.
    const std::size_t at = (static_cast<std::size_t>(row) * size + column) * 4;
    return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

TEST(DrawnIcon, ThirtyTwoPixelsHoldTheRedDotInTheLightRing) {
    const auto image = drawn_icon_bgra(32);
    ASSERT_EQ(image.size(), 32u * 32u * 4u);
    // Distances run from the pixel's centre to the image's centre at 16, so row 16 and column 25
    // give offsets 0.5 and 9.5. Alpha is cut, not rounded: 0.987 * 255 = 251.7 becomes 251.
    // Colours keep their full value at the edges and are not multiplied by alpha.
    const struct {
        int row, column;
        Bgra expected;
    } cases[] = {
        {15, 15, {48, 48, 224, 255}},    // d = 0.71: the dot, opaque
        {16, 25, {48, 48, 224, 251}},    // d = 9.51: the dot's edge, a = 0.987
        {16, 26, {240, 240, 240, 255}},  // d = 10.51: the ring
        {16, 30, {240, 240, 240, 252}},  // d = 14.51: the ring's edge, a = 0.991
        {16, 31, {0, 0, 0, 0}},          // d = 15.51: outside, transparent black
        {0, 0, {0, 0, 0, 0}},            // the corner
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixel(image, 32, c.row, c.column), c.expected) << c.row << "," << c.column;
    }
}

TEST(DrawnIcon, EverySizeDrawsTheSameFigure) {
    for (const int size : {16, 24, 48, 256}) {
        const auto image = drawn_icon_bgra(size);
        ASSERT_EQ(image.size(), static_cast<std::size_t>(size) * size * 4);
        EXPECT_EQ(pixel(image, size, size / 2, size / 2).r, 224) << size;
        // Column 27 of 32 lies within the ring, and scaling it hits the ring at each size, for
        // example column 13 of 16.
        EXPECT_EQ(pixel(image, size, size / 2, size * 27 / 32).r, 240) << size;
        EXPECT_EQ(pixel(image, size, 0, 0).a, 0) << size;
    }
    EXPECT_TRUE(drawn_icon_bgra(0).empty());
}

}  // namespace
}  // namespace glintora
