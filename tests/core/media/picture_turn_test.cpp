/*
 * Checks turn_nv12, which rotates NV12 pictures by quarter turns, against small hand-worked
 * results, against itself on a large picture, and on calls it has to refuse. Nv12Buffer owns the
 * pixels and hands out the source view and the target, and turned sizes a new buffer with
 * turned_size before it makes the call. Comparisons go through luma_rows and chroma_rows, which
 * leave out the row padding.
 */
#include "media/picture_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace glintora {
namespace {

// An NV12 picture in memory with padded rows, the padding marked so that
// a turn writing past a row's end shows.
struct Nv12Buffer {
    static constexpr std::uint8_t kPadding = 0xEE;
    // With 3 extra bytes a stride differs from the width, so code that takes one for the other
    // puts its rows in the wrong place.
    static constexpr std::size_t kExtra = 3;

    // The buffers start out filled with kPadding throughout, pixels included, so an untouched
    // picture can be recognised too. Chroma has one pair for each 2x2 block, rounded up: a 3x2
    // picture has 2x1 pairs.
    Nv12Buffer(std::uint32_t w, std::uint32_t h)
        : width(w),
          height(h),
          luma_stride(w + kExtra),
          chroma_stride(2 * ((w + 1) / 2) + kExtra),
          luma(luma_stride * h, kPadding),
          chroma(chroma_stride * ((h + 1) / 2), kPadding) {}

    std::uint8_t& y(std::uint32_t x, std::uint32_t row) { return luma[row * luma_stride + x]; }
    // Here x and row count chroma pairs, not pixels, and which picks the first or second byte of
    // the pair.
    std::uint8_t& uv(std::uint32_t x, std::uint32_t row, int which) {
        return chroma[row * chroma_stride + 2 * x + which];
    }
    // Both this and target point into the vectors without copying, so the buffer has to outlive
    // them.
    Nv12View view() const {
        return {{luma.data(), luma_stride}, {chroma.data(), chroma_stride}, width, height};
    }
    Nv12Target target() {
        return {{luma.data(), luma_stride}, {chroma.data(), chroma_stride}, width, height};
    }

    std::uint32_t width;
    std::uint32_t height;
    // The strides have to stay declared above the vectors: members are initialised in this order,
    // and the vector sizes are computed from the strides.
    std::size_t luma_stride;
    std::size_t chroma_stride;
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
};

// Luma counts up from 1, and the two chroma bytes start at 100 and 200, so each value tells where
// it came from. This holds for small pictures only, as luma runs into the chroma values from 100
// pixels on.
Nv12Buffer numbered(std::uint32_t w, std::uint32_t h) {
    Nv12Buffer picture(w, h);
    for (std::uint32_t row = 0; row < h; ++row) {
        for (std::uint32_t x = 0; x < w; ++x) {
            picture.y(x, row) = static_cast<std::uint8_t>(1 + row * w + x);
        }
    }
    for (std::uint32_t row = 0; row < (h + 1) / 2; ++row) {
        for (std::uint32_t x = 0; x < (w + 1) / 2; ++x) {
            picture.uv(x, row, 0) = static_cast<std::uint8_t>(100 + 10 * row + x);
            picture.uv(x, row, 1) = static_cast<std::uint8_t>(200 + 10 * row + x);
        }
    }
    return picture;
}

Nv12Buffer turned(const Nv12Buffer& from, std::uint16_t rotation) {
    const TurnedSize size = turned_size(from.width, from.height, rotation);
    Nv12Buffer to(size.width, size.height);
    const Status status = turn_nv12(from.view(), rotation, to.target());
    EXPECT_TRUE(status) << status.message();
    return to;
}

std::vector<std::uint8_t> luma_rows(Nv12Buffer& picture) {
    std::vector<std::uint8_t> rows;
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            rows.push_back(picture.y(x, row));
        }
    }
    return rows;
}

std::vector<std::uint8_t> chroma_rows(Nv12Buffer& picture) {
    std::vector<std::uint8_t> rows;
    for (std::uint32_t row = 0; row < (picture.height + 1) / 2; ++row) {
        for (std::uint32_t x = 0; x < (picture.width + 1) / 2; ++x) {
            rows.push_back(picture.uv(x, row, 0));
            rows.push_back(picture.uv(x, row, 1));
        }
    }
    return rows;
}

// A 3x2 picture (odd width: its chroma is 2x1 pairs), turned clockwise as
// players show a track with that display matrix: a quarter turn puts the
// left column on top, read from the bottom up.
TEST(PictureTurn, EachTurnMovesLumaAndChromaAsPlayersShowThem) {
    const struct {
        std::uint16_t rotation;
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::uint8_t> luma;
        std::vector<std::uint8_t> chroma;
    } cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}, {100, 200, 101, 201}},
        {90, 2, 3, {4, 1, 5, 2, 6, 3}, {100, 200, 101, 201}},
        {180, 3, 2, {6, 5, 4, 3, 2, 1}, {101, 201, 100, 200}},
        {270, 2, 3, {3, 6, 2, 5, 1, 4}, {101, 201, 100, 200}},
    };
    const Nv12Buffer source = numbered(3, 2);
    for (const auto& c : cases) {
        Nv12Buffer out = turned(source, c.rotation);
        EXPECT_EQ(out.width, c.width) << c.rotation;
        EXPECT_EQ(out.height, c.height) << c.rotation;
        EXPECT_EQ(luma_rows(out), c.luma) << c.rotation;
        EXPECT_EQ(chroma_rows(out), c.chroma) << c.rotation;
        // Nothing written beyond the rows.
        for (std::uint32_t row = 0; row < out.height; ++row) {
            for (std::size_t x = out.width; x < out.luma_stride; ++x) {
                EXPECT_EQ(out.luma[row * out.luma_stride + x], Nv12Buffer::kPadding);
            }
        }
        for (std::uint32_t row = 0; row < (out.height + 1) / 2; ++row) {
            for (std::size_t x = 2 * ((out.width + 1) / 2); x < out.chroma_stride; ++x) {
                EXPECT_EQ(out.chroma[row * out.chroma_stride + x], Nv12Buffer::kPadding);
            }
        }
    }
}

// Pictures larger than a tile, odd both ways: two quarter turns are the
// half turn (made by other code), and a quarter turn each way is none.
TEST(PictureTurn, LargeOddPicturesTurnConsistently) {
    Nv12Buffer source(75, 41);
    std::uint32_t seed = 12345;
    for (auto* plane : {&source.luma, &source.chroma}) {
        for (std::uint8_t& byte : *plane) {
            // The fixed seed makes a failure repeatable. The byte comes from bits 16 to 23,
            // because the lowest bits of such a generator repeat after a few steps.
            seed = seed * 1103515245 + 12345;
            byte = static_cast<std::uint8_t>(seed >> 16);
        }
    }
    Nv12Buffer quarter = turned(source, 90);
    EXPECT_EQ(quarter.width, 41u);
    EXPECT_EQ(quarter.height, 75u);
    Nv12Buffer twice = turned(quarter, 90);
    Nv12Buffer half = turned(source, 180);
    EXPECT_EQ(luma_rows(twice), luma_rows(half));
    EXPECT_EQ(chroma_rows(twice), chroma_rows(half));
    Nv12Buffer back = turned(quarter, 270);
    EXPECT_EQ(luma_rows(back), luma_rows(source));
    EXPECT_EQ(chroma_rows(back), chroma_rows(source));

    // Every element where a quarter turn puts it, whole blocks and edges.
    Nv12Buffer other_way = turned(source, 270);
    const std::uint32_t cw = (source.width + 1) / 2;
    const std::uint32_t ch = (source.height + 1) / 2;
    // Counts mismatches over the whole picture, so that a broken turn gives one failure instead of
    // thousands.
    int misplaced = 0;
    for (std::uint32_t y = 0; y < source.height; ++y) {
        for (std::uint32_t x = 0; x < source.width; ++x) {
            // A clockwise quarter turn sends (x, y) to (height - 1 - y, x), so the bottom left
            // pixel (0, 40) lands at (0, 0). The other way sends it to (y, width - 1 - x), which
            // brings (74, 0) there.
            misplaced += quarter.y(source.height - 1 - y, x) != source.y(x, y);
            misplaced += other_way.y(y, source.width - 1 - x) != source.y(x, y);
        }
    }
    for (std::uint32_t y = 0; y < ch; ++y) {
        for (std::uint32_t x = 0; x < cw; ++x) {
            for (int which : {0, 1}) {
                misplaced += quarter.uv(ch - 1 - y, x, which) != source.uv(x, y, which);
                misplaced += other_way.uv(y, cw - 1 - x, which) != source.uv(x, y, which);
            }
        }
    }
    EXPECT_EQ(misplaced, 0);
}

// The target for 45 has the shape a quarter turn needs, so the angle alone is the reason to
// refuse. The target for 90 is 4x2 where 2x4 is needed, and its luma has to keep the initial fill.
TEST(PictureTurn, RefusesOtherTurnsAndWrongTargetsWritingNothing) {
    const Nv12Buffer source = numbered(4, 2);
    Nv12Buffer unturned(4, 2);
    Nv12Buffer upright(2, 4);
    EXPECT_FALSE(turn_nv12(source.view(), 45, upright.target()));
    const Status wrong = turn_nv12(source.view(), 90, unturned.target());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.message(), "a 4x2 picture turned is not 4x2");
    for (std::uint8_t byte : unturned.luma) {
        EXPECT_EQ(byte, Nv12Buffer::kPadding);
    }
}

}  // namespace
}  // namespace glintora
