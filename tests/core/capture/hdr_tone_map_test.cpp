#include "capture/hdr_tone_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glintora {
namespace {

// One 8-bit step: what an encoder could tell apart.
constexpr float kStep = 1.0f / 255.0f;

TEST(HdrToneMap, TheSdrWhiteLevelIsAMultipleOf80Nits) {
    EXPECT_FLOAT_EQ(sdr_white_nits(1000), 80.0f);
    EXPECT_FLOAT_EQ(sdr_white_nits(2500), 200.0f);
    EXPECT_FLOAT_EQ(sdr_white_nits(0), 80.0f);  // not known: the reference level
    EXPECT_FLOAT_EQ(scrgb_scale(200.0f), 0.4f);
}

TEST(HdrToneMap, SrgbEncodingMatchesTheStandardsValues) {
    struct Case {
        float linear;
        float encoded;
    };
    for (const Case& c :
         {Case{0.0f, 0.0f}, Case{0.0031308f, 0.04045f}, Case{0.01002f, 0.1f}, Case{0.18f, 0.46135f},
          Case{0.21404f, 0.5f}, Case{1.0f, 1.0f}, Case{-0.5f, 0.0f}, Case{3.0f, 1.0f}}) {
        EXPECT_NEAR(srgb_encode(c.linear), c.encoded, 1e-4f) << c.linear;
    }
}

// SDR windows on an HDR desktop are composited at the SDR white level: an
// sRGB value v shows at decode(v) × white nits, i.e. scRGB decode(v) × white
// / 80. Whatever the level, the recording gets v back.
TEST(HdrToneMap, SdrContentOnAnHdrDesktopComesBackAsItWas) {
    struct Grey {
        float srgb;
        float linear;  // the sRGB decode of it
    };
    for (std::uint32_t level : {1000u, 2500u, 3000u, 6000u}) {
        const float white = sdr_white_nits(level);
        for (const Grey& grey : {Grey{0.0f, 0.0f}, Grey{0.1f, 0.01002f}, Grey{0.5f, 0.21404f},
                                 Grey{0.9f, 0.78741f}, Grey{1.0f, 1.0f}}) {
            const float scrgb = grey.linear * white / 80.0f;
            const Rgb out = sdr_from_scrgb({scrgb, scrgb, scrgb}, scrgb_scale(white));
            EXPECT_NEAR(out.r, grey.srgb, kStep / 4) << level << " " << grey.srgb;
            EXPECT_NEAR(out.g, grey.srgb, kStep / 4);
            EXPECT_NEAR(out.b, grey.srgb, kStep / 4);
        }
    }
}

TEST(HdrToneMap, HighlightsComeDownToWhiteWithTheirHueKept) {
    struct Case {
        const char* what;
        Rgb scrgb;
        Rgb expected;
    };
    const float scale = scrgb_scale(200.0f);  // SDR white at 200 nits = scRGB 2.5
    for (const Case& c : {
             // A 1000-nit white (PQ 0.7518) and the PQ peak, 10,000 nits.
             Case{"1000 nit white", {12.5f, 12.5f, 12.5f}, {1.0f, 1.0f, 1.0f}},
             Case{"10000 nit white", {125.0f, 125.0f, 125.0f}, {1.0f, 1.0f, 1.0f}},
             Case{"1000 nit red", {12.5f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
             // 800/400/0 nits: orange, twice SDR white; clipping each
             // component would have made it yellow-white.
             Case{"bright orange", {10.0f, 5.0f, 0.0f}, {1.0f, 0.73536f, 0.0f}},
             // Exactly SDR white, and just below: untouched.
             Case{"sdr white", {2.5f, 2.5f, 2.5f}, {1.0f, 1.0f, 1.0f}},
             // BT.2020 green lies outside BT.709: scRGB gives it negative
             // red and blue, which clip to 0.
             Case{"wide-gamut green", {-0.25f, 2.5f, -0.1f}, {0.0f, 1.0f, 0.0f}},
             Case{"not a number", {std::nanf(""), 2.5f, 0.0f}, {0.0f, 1.0f, 0.0f}},
             Case{"infinite red",
                  {std::numeric_limits<float>::infinity(), 2.5f, 0.0f},
                  {1.0f, 0.0f, 0.0f}},
         }) {
        const Rgb out = sdr_from_scrgb(c.scrgb, scale);
        EXPECT_NEAR(out.r, c.expected.r, 1e-4f) << c.what;
        EXPECT_NEAR(out.g, c.expected.g, 1e-4f) << c.what;
        EXPECT_NEAR(out.b, c.expected.b, 1e-4f) << c.what;
    }
}

}  // namespace
}  // namespace glintora
