/*
 * Checks the arithmetic behind the window's sizes: DPI to scale, scale to initial and minimum
 * size, and the client area to the web view's bounds. The functions are pure, so each test is a
 * table or a few direct comparisons. The minimum is tested both for the system's DPI and for a
 * window on a monitor with its own.
 */
#include "window/window_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace glintora {
namespace {

TEST(WindowSize, ScalesWithTheSystemDpi) {
    struct Case {
        std::uint32_t dpi;
        WindowSize initial;
        WindowSize minimum;
    };
    // The scale is the DPI over 96: 144 gives 1.5, and 1180 x 1.5 is 1770. A DPI of 0 gives a
    // scale of 0 and an empty size; dpi_scale has no fallback of its own.
    const Case cases[] = {
        {96, {1180, 760}, {860, 560}},     {144, {1770, 1140}, {1290, 840}},  // 150 %
        {120, {1475, 950}, {1075, 700}},                                      // 125 %
        {192, {2360, 1520}, {1720, 1120}}, {0, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        const float s = dpi_scale(c.dpi);
        EXPECT_EQ(initial_window_size(s), c.initial) << c.dpi;
        EXPECT_EQ(minimum_window_size(s), c.minimum) << c.dpi;
    }
}

TEST(WindowSize, AWindowsOwnDpiDecidesItsMinimumSizeOnItsMonitor) {
    struct Case {
        std::uint32_t window_dpi;
        std::uint32_t system_dpi;
        WindowSize minimum;
    };
    // The window's DPI wins unless it is 0, then the system's, and last 96. For 0 and 120 the
    // scale is 1.25, and 560 x 1.25 is 700.
    const Case cases[] = {
        {144, 96, {1290, 840}},  // moved to a 150 % monitor of a 100 % system
        {96, 144, {860, 560}},   // and the other way round
        {0, 120, {1075, 700}},   // unreadable: the system's
        {0, 0, {860, 560}},      // neither: 100 %
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minimum_window_size(window_dpi_scale(c.window_dpi, c.system_dpi)), c.minimum)
            << c.window_dpi << " on " << c.system_dpi;
    }
}

TEST(WindowSize, TruncatesInSinglePrecisionAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t length;
        float scale;
        std::int32_t expected;
    };
    // 7 x -1.5 is -10.5 and becomes -10, not -11. Converting a float outside the int32 range is
    // undefined in C++, so results that large have to be clamped first, and NaN needs an answer of
    // its own, 0.
    const Case cases[] = {
        {860, 1.75f, 1505},       {1180, 1.1f, 1298},
        {560, 0.99f, 554},  // 554.4 truncated
        {7, -1.5f, -10},    // toward zero
        {860, std::nanf(""), 0},  {860, std::numeric_limits<float>::infinity(), kMax},
        {860, 1e10f, kMax},       {860, -1e10f, kMin},
        {1, 2147483647.0f, kMax},  // rounds to 2^31 in single precision
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scaled_length(c.length, c.scale), c.expected) << c.length << " x " << c.scale;
    }
}

TEST(WindowSize, WebViewBoundsNeverNegative) {
    EXPECT_EQ(web_view_bounds(1164, 721), (WindowSize{1164, 721}));
    // Each side is clamped by itself: the negative width becomes 0 and the height keeps its 300.
    EXPECT_EQ(web_view_bounds(-5, 300), (WindowSize{0, 300}));
    EXPECT_EQ(web_view_bounds(300, -1), (WindowSize{300, 0}));
}

}  // namespace
}  // namespace glintora
