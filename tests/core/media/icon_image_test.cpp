#include "media/icon_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace glintora {
namespace {

using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

BgraImage filled(std::uint32_t width, std::uint32_t height, Pixel pixel) {
    BgraImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
    }
    return image;
}

Pixel at(const BgraImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

constexpr Pixel kRed{0, 0, 255, 255};
constexpr Pixel kClear{0, 0, 0, 0};

// Any shape lands in the square whole, centred, the rest transparent.
TEST(FitIcon, KeepsTheShapeCentredInTheSquare) {
    struct Case {
        std::uint32_t width, height, size;
        std::uint32_t left, top, right, bottom;  // the covered area, right and bottom exclusive
    };
    const Case cases[] = {
        {48, 48, 24, 0, 0, 24, 24},   // shrunk
        {16, 16, 48, 0, 0, 48, 48},   // enlarged
        {24, 24, 24, 0, 0, 24, 24},   // as it is
        {32, 16, 24, 0, 6, 24, 18},   // wide
        {10, 40, 24, 9, 0, 15, 24},   // tall
        {200, 1, 24, 0, 11, 24, 12},  // a line keeps one row
    };
    for (const Case& c : cases) {
        const auto fitted = fit_icon(filled(c.width, c.height, kRed), c.size);
        ASSERT_TRUE(fitted) << fitted.message();
        ASSERT_EQ(fitted->width, c.size);
        ASSERT_EQ(fitted->height, c.size);
        for (std::uint32_t y = 0; y < c.size; ++y) {
            for (std::uint32_t x = 0; x < c.size; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                ASSERT_EQ(at(*fitted, x, y), inside ? kRed : kClear)
                    << c.width << "x" << c.height << " at " << x << "," << y;
            }
        }
    }
}

// Shrinking averages what each pixel covers; transparent pixels lend no
// colour, so an edge does not darken into a fringe.
TEST(FitIcon, ShrinksByAlphaWeightedAverage) {
    BgraImage image{2, 2, {}};
    for (const Pixel p :
         {Pixel{0, 0, 255, 255}, Pixel{0, 255, 0, 0}, Pixel{0, 0, 0, 0}, Pixel{255, 0, 0, 255}}) {
        image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    }
    const auto fitted = fit_icon(image, 1);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(at(*fitted, 0, 0), (Pixel{128, 0, 128, 128}));

    // Enlarging repeats pixels: each source pixel becomes a 3x3 block.
    const auto enlarged = fit_icon(image, 6);
    ASSERT_TRUE(enlarged);
    EXPECT_EQ(at(*enlarged, 2, 2), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(at(*enlarged, 3, 0), kClear);
    EXPECT_EQ(at(*enlarged, 5, 5), (Pixel{255, 0, 0, 255}));
}

TEST(FitIcon, RefusesPicturesThatDoNotHoldTheirSize) {
    BgraImage short_rows = filled(4, 4, kRed);
    short_rows.pixels.pop_back();
    for (const auto& [image, size] : {std::pair{BgraImage{}, 24u}, std::pair{short_rows, 24u},
                                      std::pair{filled(4, 4, kRed), 0u}}) {
        EXPECT_FALSE(fit_icon(image, size));
    }
}

// An icon without alpha takes it from its mask (white: transparent); one
// with alpha keeps its own.
TEST(ApplyIconMask, GivesAlphaOnlyToIconsWithout) {
    BgraImage mask = filled(2, 1, {0, 0, 0, 0});
    mask.pixels[4] = mask.pixels[5] = mask.pixels[6] = 255;  // the second pixel: transparent

    BgraImage without = filled(2, 1, {10, 20, 30, 0});
    apply_icon_mask(without, mask);
    EXPECT_EQ(at(without, 0, 0), (Pixel{10, 20, 30, 255}));
    EXPECT_EQ(at(without, 1, 0), (Pixel{10, 20, 30, 0}));

    BgraImage with = filled(2, 1, {10, 20, 30, 0});
    with.pixels[3] = 7;
    const BgraImage before = with;
    apply_icon_mask(with, mask);
    EXPECT_EQ(with.pixels, before.pixels);

    BgraImage other_size = filled(3, 1, {10, 20, 30, 0});
    apply_icon_mask(other_size, mask);
    EXPECT_EQ(at(other_size, 0, 0), (Pixel{10, 20, 30, 0}));
}

TEST(EncodeIconPng, WritesAnRgbaPngOfTheSize) {
    const std::string png = encode_icon_png(filled(24, 12, kRed));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 24u);
    EXPECT_EQ(big_endian(png, 20), 12u);
    EXPECT_EQ(png[24], 8);  // bits a channel
    EXPECT_EQ(png[25], 6);  // colour type: RGBA
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");

    BgraImage cut = filled(24, 12, kRed);
    cut.pixels.resize(10);
    EXPECT_EQ(encode_icon_png(cut), "");
}

}  // namespace
}  // namespace glintora
