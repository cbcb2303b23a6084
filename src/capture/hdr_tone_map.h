// The conversion of an HDR desktop (scRGB: linear BT.709 primaries, 1.0 =
// 80 nits, values above 1 and below 0 allowed) into the SDR picture the
// encoders take, so an HDR desktop records as it looks on an SDR screen.
// Relative to the display's SDR white level: SDR content, which Windows
// composites at that level, comes back exactly as it was; brighter
// highlights are brought down to white with their hue kept (the largest
// component scaled to 1), instead of each component clipping on its own
// (an orange sunset would turn yellow); colours outside BT.709 clip to it.
// The GPU shader is a transcription of these functions; they are the
// reference it is tested by.
#pragma once

#include <cstdint>

namespace glintora {

// DISPLAYCONFIG_SDR_WHITE_LEVEL.SDRWhiteLevel is documented as a multiplier
// of 80 nits in thousandths (1000 = 80 nits).
inline constexpr float kScRgbReferenceNits = 80.0f;
inline constexpr std::uint32_t kDefaultSdrWhiteLevel = 1000;

// The SDR white level in nits; a level of 0 (not known) is the default.
float sdr_white_nits(std::uint32_t sdr_white_level);

// The factor scRGB values are multiplied by so that SDR white becomes 1.0.
float scrgb_scale(float sdr_white_nits);

struct Rgb {
    float r = 0;
    float g = 0;
    float b = 0;
};

// The sRGB transfer function (IEC 61966-2-1) of a linear value in [0, 1].
float srgb_encode(float linear);

// Beyond the largest finite half float a component is infinite: the
// duplication's scRGB is half floats.
inline constexpr float kLargestHalf = 65504.0f;

// One scRGB pixel as the sRGB-encoded [0, 1] values of an SDR desktop pixel.
// `scale` from scrgb_scale(). Not-a-number components count as 0; an
// infinite one is the whole of the colour.
Rgb sdr_from_scrgb(Rgb scrgb, float scale);

}  // namespace glintora
