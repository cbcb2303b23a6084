// The formats and buffers Glintora asks PipeWire for, judged by intersecting
// them with what producers offer, as PipeWire's negotiation does: memory
// frames, linear DMA-BUFs the CPU can map, and tiled GPU-only frames, which
// must not be agreed.
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/filter.h>

#include <optional>
#include <set>

#include "linux/capture/pipewire_params.h"

namespace glintora::pipewire {
namespace {

// An Intel tiled layout (I915_FORMAT_MOD_X_TILED): GPU memory the CPU
// cannot read row by row.
constexpr std::int64_t kTiledModifier = (std::int64_t{1} << 56) | 1;

// What a producer offers: BGRx at a fixed size and rate, in memory or (with
// `modifiers`) as DMA-BUFs of those layouts.
const spa_pod* producer_format(spa_pod_builder& builder,
                               const std::vector<std::int64_t>& modifiers) {
    // Size and rate go into the builder by pointer, so they need to be named variables.
    spa_rectangle size{1920, 1080};
    spa_fraction rate{60, 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    // Without modifiers the property is left out altogether, not written as an empty list: that is
    // how the offer says memory frames.
    if (!modifiers.empty()) {
        spa_pod_frame choice{};
        // Mandatory means that a filter without a modifier property cannot match, so a DMA-BUF
        // offer never passes as a memory format. The second flag keeps the list from being fixated
        // to its default.
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier,
                             SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
        spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
        // An Enum choice holds its default first and then the alternatives, so the first modifier
        // is written twice: {tiled, linear} becomes tiled, tiled, linear.
        spa_pod_builder_long(&builder, modifiers.front());
        for (const std::int64_t modifier : modifiers) {
            spa_pod_builder_long(&builder, modifier);
        }
        spa_pod_builder_pop(&builder, &choice);
    }
    // The finished pod lies in the builder's memory, so the caller's buffer has to outlive the
    // returned pointer.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// What one negotiation settled on. The modifier stays 0 when the format carries none, so it means
// something only together with dmabuf.
struct Agreed {
    bool dmabuf = false;
    std::uint64_t modifier = 0;
    std::uint32_t format = 0;
};

// The first of our formats the producer's offer intersects with, as the
// stream would fixate it; absent when none does.
std::optional<Agreed> negotiate(const std::vector<std::int64_t>& modifiers) {
    // Our formats are built in this array and used throughout the loop below, so it stays in scope
    // until the function returns.
    std::uint8_t ours_memory[4096];
    spa_pod_builder ours = SPA_POD_BUILDER_INIT(ours_memory, sizeof ours_memory);
    const std::vector<const spa_pod*> accepted = enum_format_params(ours);
    std::uint8_t offer_memory[1024];
    spa_pod_builder offer_builder = SPA_POD_BUILDER_INIT(offer_memory, sizeof offer_memory);
    const spa_pod* offer = producer_format(offer_builder, modifiers);
    // Order decides: the first of our formats that intersects wins, and later ones are not tried.
    for (const spa_pod* filter : accepted) {
        // Each attempt gets a fresh buffer, so nothing a failed filter has written reaches the
        // next result.
        std::uint8_t result_memory[4096];
        spa_pod_builder result_builder = SPA_POD_BUILDER_INIT(result_memory, sizeof result_memory);
        spa_pod* result = nullptr;
        // A negative result means that the two have no common format, which is an ordinary outcome
        // here and not an error.
        if (spa_pod_filter(&result_builder, &result, offer, filter) < 0) {
            continue;
        }
        // The intersection can still hold choices; fixating reduces them to their defaults, so
        // that the parser finds single values.
        spa_pod_fixate(result);
        spa_video_info_raw info{};
        // Absence also means "nothing agreed", so an unreadable format records a failure of its
        // own; otherwise the tiled-only case could pass for the wrong reason.
        if (spa_format_video_raw_parse(result, &info) < 0) {
            ADD_FAILURE() << "the agreed format cannot be read";
            return std::nullopt;
        }
        // Whether it is a DMA-BUF is asked of the code under test, not derived from the modifiers
        // that went in.
        return Agreed{format_uses_dmabuf(result), info.modifier, info.format};
    }
    return std::nullopt;
}

TEST(PipeWireParams, AcceptMemoryAndLinearDmabufFramesButNotTiledOnes) {
    struct Case {
        const char* producer;
        std::vector<std::int64_t> modifiers;
        bool agreed;
        bool dmabuf;
    };
    // The mixed case lists the tiled layout first, so it shows that the intersection drops it and
    // does not just take the producer's default.
    const Case cases[] = {
        {"memory frames", {}, true, false},
        {"linear DMA-BUFs", {static_cast<std::int64_t>(kLinearModifier)}, true, true},
        {"tiled or linear DMA-BUFs",
         {kTiledModifier, static_cast<std::int64_t>(kLinearModifier)},
         true,
         true},
        {"tiled DMA-BUFs only", {kTiledModifier}, false, false},
    };
    for (const Case& c : cases) {
        const auto agreed = negotiate(c.modifiers);
        // This has to be an ASSERT: past it, a missing agreement is known to be the expected one
        // and the loop can move on.
        ASSERT_EQ(agreed.has_value(), c.agreed) << c.producer;
        if (!agreed) {
            continue;
        }
        EXPECT_EQ(agreed->format, SPA_VIDEO_FORMAT_BGRx) << c.producer;
        EXPECT_EQ(agreed->dmabuf, c.dmabuf) << c.producer;
        if (c.dmabuf) {
            EXPECT_EQ(agreed->modifier, kLinearModifier) << c.producer;
        }
    }
}

TEST(PipeWireParams, OfferEveryPackedFormatThatFFmpegReads) {
    std::uint8_t memory[4096];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
    const auto params = enum_format_params(builder);
    // Both formats go through the same checks, so neither can offer a pixel format that the other
    // lacks.
    ASSERT_EQ(params.size(), 2u);
    for (const spa_pod* param : params) {
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_format);
        ASSERT_NE(prop, nullptr);
        std::uint32_t count = 0;
        std::uint32_t choice = 0;
        // The count includes the default: with n alternatives it is n + 1, and the range from ids
        // + 1 to ids + count holds exactly those n.
        const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
        ASSERT_EQ(choice, SPA_CHOICE_Enum);
        const auto* ids = static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(values));
        // The choice's default, then the alternatives.
        std::set<std::uint32_t> offered(ids + 1, ids + count);
        // Comparing sets ignores order and repeats; only membership counts.
        EXPECT_EQ(offered,
                  std::set<std::uint32_t>(std::begin(kPackedFormats), std::end(kPackedFormats)));
        // An offered format without an FFmpeg counterpart could be agreed and then not be
        // converted.
        for (const std::uint32_t format : offered) {
            EXPECT_NE(pixel_format_of(format), AV_PIX_FMT_NONE) << format;
        }
    }
    // An x in PipeWire's name is a padding byte, which FFmpeg writes as 0, while RGBA keeps its
    // alpha. NV12 has two planes, is not packed and so has no mapping.
    EXPECT_EQ(pixel_format_of(SPA_VIDEO_FORMAT_BGRx), AV_PIX_FMT_BGR0);
    EXPECT_EQ(pixel_format_of(SPA_VIDEO_FORMAT_RGBA), AV_PIX_FMT_RGBA);
    EXPECT_EQ(pixel_format_of(SPA_VIDEO_FORMAT_xRGB), AV_PIX_FMT_0RGB);
    EXPECT_EQ(pixel_format_of(SPA_VIDEO_FORMAT_NV12), AV_PIX_FMT_NONE);
}

// The value (or a choice's default) of an Int or Id property.
std::uint32_t first_value(const spa_pod* object, std::uint32_t key) {
    const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
    // A missing property fails the test but still returns 0, so the caller's own comparison runs
    // as well.
    if (prop == nullptr) {
        ADD_FAILURE() << "no property " << key;
        return 0;
    }
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    // For a plain value this gives the value itself, for a choice its first entry, the default.
    // Reading 32 bits suits Int and Id; a Long would be cut in half.
    const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
    return *static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(value));
}

TEST(PipeWireParams, BuffersFollowTheAgreedFormat) {
    for (const bool dmabuf : {false, true}) {
        std::uint8_t memory[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
        const auto params = buffer_params(builder, dmabuf);
        ASSERT_EQ(params.size(), 2u);
        // The data type is a mask with one bit for each buffer type. MemPtr is 1, MemFd 2 and
        // DmaBuf 3, so memory frames give 2 | 4 = 6 and DMA-BUFs give 8.
        EXPECT_EQ(first_value(params[0], SPA_PARAM_BUFFERS_dataType),
                  dmabuf ? 1u << SPA_DATA_DmaBuf : (1u << SPA_DATA_MemPtr) | (1u << SPA_DATA_MemFd))
            << dmabuf;
        const std::uint32_t meta = first_value(params[1], SPA_PARAM_META_type);
        EXPECT_EQ(meta, SPA_META_Header);
    }
    // A null format is accepted and counts as not using DMA-BUFs.
    EXPECT_FALSE(format_uses_dmabuf(nullptr));
}

}  // namespace
}  // namespace glintora::pipewire
