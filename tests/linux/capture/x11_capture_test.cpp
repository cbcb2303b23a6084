/*
 * Runs the X11 screen capture and the BGRX to NV12 frame converter against results worked out
 * beforehand. The capture tests start a private X server, point DISPLAY at it, paint known colours
 * in a window and read them back through the desktop object, whose acquire call comes before each
 * read of its image. The converter tests need no server: they feed solid-colour buffers and check
 * the planes, the colour tags and which frames share memory.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture/capture_rules.h"
#include "linux/capture/x11_desktop.h"
#include "linux/capture/x11_frame_converter.h"
#include "support/scoped_env.h"
#include "support/x11_test_window.h"
#include "support/xvfb.h"

namespace glintora {
namespace {

using test::ScopedEnv;
using test::X11TestWindow;
using test::Xvfb;

// The pixel at (x, y) of a BGRX image as 0xRRGGBB.
std::uint32_t rgb_at(const x11::ImageView& image, std::uint32_t x, std::uint32_t y) {
    // Rows are stride bytes apart, which may be more than width * 4, so the row offset can't come
    // from the width. Blue comes first in memory: 0x204060 is stored as 60 40 20 and a fourth byte
    // that is ignored.
    const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

class X11Capture : public ::testing::Test {
  protected:
    // The order of these two members matters: display_ takes the name of the server that xvfb_ has
    // started, and it is destroyed first, while that server still exists.
    Xvfb xvfb_{640, 480};
    ScopedEnv display_{"DISPLAY", xvfb_.display()};
};

TEST_F(X11Capture, ListsTheScreenAsOneMonitorAndClampsTheIndex) {
    auto monitors = x11::list_monitors();
    ASSERT_TRUE(monitors) << monitors.message();
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ((*monitors)[0].width, 640u);
    EXPECT_EQ((*monitors)[0].height, 480u);

    // Index 3 is past the end of a one-monitor list, yet opening must succeed and give the
    // 640-wide screen.
    auto desktop = x11::X11Desktop::open(3);
    ASSERT_TRUE(desktop) << desktop.message();
    EXPECT_EQ((*desktop)->monitor().width, 640u);
    EXPECT_TRUE((*desktop)->uses_shared_memory());
    EXPECT_TRUE((*desktop)->tracks_damage());
}

TEST_F(X11Capture, ReportsChangesThroughDamageAndReadsThePixels) {
    X11TestWindow window(xvfb_.display());
    // Painted and synced before the desktop opens, so the very first image already has a known
    // colour.
    window.fill(0x204060);
    window.sync();
    auto opened = x11::X11Desktop::open(0);
    ASSERT_TRUE(opened) << opened.message();
    auto& desktop = **opened;

    auto first = desktop.acquire(0);
    ASSERT_TRUE(first) << first.message();
    EXPECT_EQ(*first, AcquireOutcome::NewImage);
    auto image = desktop.image();
    ASSERT_TRUE(image) << image.message();
    EXPECT_EQ(rgb_at(*image, 10, 10), 0x204060u);

    // A notification raised before the first read may still be queued; after
    // that a still screen stays quiet.
    Result<AcquireOutcome> quiet = AcquireOutcome::NewImage;
    // Up to three rounds may report a new image; the first NoChange or error ends the loop. The
    // image is read in each round, as a capture loop would do.
    for (int i = 0; i < 3 && quiet && *quiet == AcquireOutcome::NewImage; ++i) {
        quiet = desktop.acquire(30);
        ASSERT_TRUE(desktop.image());
    }
    ASSERT_TRUE(quiet) << quiet.message();
    EXPECT_EQ(*quiet, AcquireOutcome::NoChange);

    // The square covers 100 to 149 on both axes: (120, 120) must turn red, while (10, 10) lies
    // outside and must keep its old colour in the updated image.
    window.fill(0xFF0000, 100, 100, 50, 50);
    window.sync();
    auto changed = desktop.acquire(500);
    ASSERT_TRUE(changed) << changed.message();
    EXPECT_EQ(*changed, AcquireOutcome::NewImage);
    image = desktop.image();
    ASSERT_TRUE(image) << image.message();
    EXPECT_EQ(rgb_at(*image, 120, 120), 0xFF0000u);
    EXPECT_EQ(rgb_at(*image, 10, 10), 0x204060u);
}

TEST_F(X11Capture, AServerThatGoesAwayIsAnErrorAndAMissingOneCannotBeOpened) {
    auto desktop = x11::X11Desktop::open(0);
    ASSERT_TRUE(desktop) << desktop.message();
    ASSERT_TRUE((*desktop)->acquire(0));
    xvfb_.kill();
    Result<AcquireOutcome> outcome = AcquireOutcome::NoChange;
    // The loss may not show in the first call after the kill, so this polls until one fails, at
    // most 20 times with a timeout of 50 ms.
    for (int i = 0; i < 20 && outcome; ++i) {
        outcome = (*desktop)->acquire(50);
    }
    ASSERT_FALSE(outcome);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // code after 0x open.
    EXPECT_EQ(outcome.message().rfind("X server connection lost (0x", 0), 0u) << outcome.message();

    // DISPLAY still names the killed server, so this open has nothing to connect to.
    auto reopened = x11::X11Desktop::open(0);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.message().rfind("cannot open X display '" + xvfb_.display() + "' (0x", 0),
              0u)
        << reopened.message();
}

// BT.709 limited range, as the encoders are told.
TEST(X11FrameConverter, ConvertsToBt709LimitedRangeNv12AtTheOutputSize) {
    struct Case {
        std::uint32_t rgb;
        int y, cb, cr;
    };
    // Red, for example: Y = 16 + 219 * 0.2126 = 62.6, so 63; Cb = 128 - 224 * 0.2126 / 1.8556 =
    // 102.3, so 102; Cr reaches its upper limit, 240.
    const Case cases[] = {
        {0xFFFFFF, 235, 128, 128},
        {0x000000, 16, 128, 128},
        {0xFF0000, 63, 102, 240},
        {0x0000FF, 32, 240, 118},
    };
    for (const auto& c : cases) {
        const std::uint32_t sw = 64, sh = 48;
        std::vector<std::uint8_t> pixels(sw * sh * 4);
        for (std::size_t i = 0; i < sw * sh; ++i) {
            pixels[i * 4 + 0] = c.rgb & 0xFF;
            pixels[i * 4 + 1] = (c.rgb >> 8) & 0xFF;
            pixels[i * 4 + 2] = (c.rgb >> 16) & 0xFF;
        }
        // Once at the source's size and once halved. A solid colour stays the same under scaling,
        // so both sizes share the expected values.
        for (auto [w, h] : {std::pair{64u, 48u}, std::pair{32u, 24u}}) {
            auto converter = x11::FrameConverter::create(sw, sh, w, h);
            ASSERT_TRUE(converter) << converter.message();
            auto frame = converter->convert(pixels.data(), sw * 4);
            ASSERT_TRUE(frame) << frame.message();
            const AVFrame* f = frame->get();
            EXPECT_EQ(f->format, AV_PIX_FMT_NV12);
            EXPECT_EQ(f->width, static_cast<int>(w));
            EXPECT_EQ(f->height, static_cast<int>(h));
            EXPECT_EQ(f->colorspace, AVCOL_SPC_BT709);
            EXPECT_EQ(f->color_range, AVCOL_RANGE_MPEG);
            const int x = static_cast<int>(w) / 2, y = static_cast<int>(h) / 2;
            EXPECT_NEAR(f->data[0][y * f->linesize[0] + x], c.y, 1) << std::hex << c.rgb;
            // NV12 keeps one Cb, Cr byte pair per 2x2 block. At 32x24 the centre is (16, 12), so
            // the pair is in chroma row 6 at bytes 16 and 17; x / 2 * 2 rounds down to the Cb
            // byte.
            EXPECT_NEAR(f->data[1][y / 2 * f->linesize[1] + x / 2 * 2], c.cb, 1)
                << std::hex << c.rgb;
            EXPECT_NEAR(f->data[1][y / 2 * f->linesize[1] + x / 2 * 2 + 1], c.cr, 1)
                << std::hex << c.rgb;
        }
    }
}

// A frame due while the picture has not changed repeats the last
// conversion; a frame the encoder still holds is never written over.
TEST(X11FrameConverter, RepeatsTheLastPictureWithoutTouchingHeldFrames) {
    const std::uint32_t w = 32, h = 16;
    auto converter = x11::FrameConverter::create(w, h, w, h);
    ASSERT_TRUE(converter) << converter.message();
    EXPECT_FALSE(converter->latest());  // nothing converted yet
    const auto luma = [](const x11::AvFramePtr& frame) { return int{frame->data[0][0]}; };
    std::vector<std::uint8_t> white(w * h * 4, 0xFF);
    std::vector<std::uint8_t> black(w * h * 4, 0x00);
    auto held = converter->convert(white.data(), w * 4);
    ASSERT_TRUE(held);
    auto again = converter->latest();
    ASSERT_TRUE(again);
    EXPECT_EQ(luma(*again), 235);
    // Dropping this reference leaves held as the test's only hold on the white picture, and the
    // black conversion must still not reuse its buffer.
    again->reset();
    auto next = converter->convert(black.data(), w * 4);
    ASSERT_TRUE(next);
    EXPECT_EQ(luma(*next), 16);
    EXPECT_EQ(luma(*held), 235);  // the encoder's frame kept its picture
    auto repeated = converter->latest();
    ASSERT_TRUE(repeated);
    EXPECT_EQ(luma(*repeated), 16);
    EXPECT_EQ((*repeated)->data[0], (*next)->data[0]);  // shared, not copied
}

}  // namespace
}  // namespace glintora
