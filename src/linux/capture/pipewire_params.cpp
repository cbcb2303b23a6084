/*
 * Builds the SPA pods a video stream negotiates with and interprets the format that comes back.
 * The offers from enum_format_params go out when the stream connects. The agreed format is then
 * checked with format_uses_dmabuf and pixel_format_of, and buffer_params asks for matching
 * buffers. The returned pointers refer to the builder's memory, which must outlive their use.
 */
#include "linux/capture/pipewire_params.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/pod/iter.h>

#include "linux/capture/spa_macros.h"

namespace glintora::pipewire {
namespace {

const spa_pod* enum_format(spa_pod_builder& builder, bool dmabuf) {
    spa_rectangle size_default{1920, 1080};
    spa_rectangle size_min{1, 1};
    spa_rectangle size_max{16384, 16384};
    spa_fraction rate_default{60, 1};
    // A rate of 0/1 stands for a variable frame rate, so producers that send frames only on change
    // fit the range too.
    spa_fraction rate_min{0, 1};
    spa_fraction rate_max{1000, 1};
    spa_pod_frame frame{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    // An enum choice holds its default first and the alternatives after it. The first format is
    // therefore written twice: eight formats make nine ids.
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&builder, kPackedFormats[0]);  // the choice's default
    for (const std::uint32_t format : kPackedFormats) {
        spa_pod_builder_id(&builder, format);
    }
    spa_pod_builder_pop(&builder, &choice);
    if (dmabuf) {
        // Mandatory: a producer without DMA-BUFs must not pick this one.
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        // A single fixed value instead of a choice: tiled or compressed layouts are not offered,
        // so there is nothing to negotiate about the modifier.
        spa_pod_builder_long(&builder, static_cast<std::int64_t>(kLinearModifier));
    }
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

}  // namespace

// The x formats map to FFmpeg's 0 variants, which ignore the fourth byte, and the A formats to
// those with alpha. The caller has to test for AV_PIX_FMT_NONE before using the result.
AVPixelFormat pixel_format_of(std::uint32_t spa_format) {
    switch (spa_format) {
        case SPA_VIDEO_FORMAT_BGRx:
            return AV_PIX_FMT_BGR0;
        case SPA_VIDEO_FORMAT_RGBx:
            return AV_PIX_FMT_RGB0;
        case SPA_VIDEO_FORMAT_BGRA:
            return AV_PIX_FMT_BGRA;
        case SPA_VIDEO_FORMAT_RGBA:
            return AV_PIX_FMT_RGBA;
        case SPA_VIDEO_FORMAT_xRGB:
            return AV_PIX_FMT_0RGB;
        case SPA_VIDEO_FORMAT_xBGR:
            return AV_PIX_FMT_0BGR;
        case SPA_VIDEO_FORMAT_ARGB:
            return AV_PIX_FMT_ARGB;
        case SPA_VIDEO_FORMAT_ABGR:
            return AV_PIX_FMT_ABGR;
        default:
            return AV_PIX_FMT_NONE;
    }
}

std::vector<const spa_pod*> enum_format_params(spa_pod_builder& builder) {
    // Memory first: a producer that has both need not export GPU memory
    // for a reader on the CPU.
    return {enum_format(builder, false), enum_format(builder, true)};
}

bool format_uses_dmabuf(const spa_pod* format) {
    // A null or non-object pod is answered with false before any property is looked up.
    return format != nullptr && spa_pod_is_object(format) &&
           spa_pod_find_prop(format, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
}

std::vector<const spa_pod*> buffer_params(spa_pod_builder& builder, bool dmabuf) {
    // The property is a mask with one bit per SPA data type. DmaBuf is type 3 and gives 8; MemPtr
    // (1) and MemFd (2) give 2 | 4 = 6, so the producer may choose either kind of memory.
    const int data_types =
        dmabuf ? (1 << SPA_DATA_DmaBuf) : ((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(data_types)));
    // Without this request the producer need not attach a header, and its corrupted flag would not
    // reach the stream code.
    const auto* meta = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(sizeof(struct spa_meta_header))));
    return {buffers, meta};
}

}  // namespace glintora::pipewire
