// The parameters Glintora hands PipeWire for a screen-cast stream: the
// formats it accepts (packed 32-bit RGB, in memory or as linear DMA-BUFs the
// CPU can map) and, once a format is agreed, the buffers it wants for it.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <vector>

namespace glintora::pipewire {

// The packed formats, in the order offered.
inline constexpr std::uint32_t kPackedFormats[] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR,
};

// The DRM layout of a plain row-by-row image (DRM_FORMAT_MOD_LINEAR).
inline constexpr std::uint64_t kLinearModifier = 0;

// Packed 32-bit SPA video formats as FFmpeg names them (byte order in
// memory); AV_PIX_FMT_NONE for any other.
AVPixelFormat pixel_format_of(std::uint32_t spa_format);

// EnumFormat params: the packed formats in memory buffers, then the same
// formats as DMA-BUFs with the linear layout only (the one the CPU can read
// row by row once mapped). Built into `builder`'s memory.
std::vector<const spa_pod*> enum_format_params(spa_pod_builder& builder);

// Whether an agreed format describes DMA-BUF frames (it carries a modifier).
bool format_uses_dmabuf(const spa_pod* format);

// Buffers and Meta params for an agreed format: DMA-BUFs when the format
// says so, memory buffers otherwise; a header meta to see corrupted frames.
std::vector<const spa_pod*> buffer_params(spa_pod_builder& builder, bool dmabuf);

}  // namespace glintora::pipewire
