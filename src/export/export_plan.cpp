/*
 * Pure arithmetic that turns the seconds and crop asked for, plus the track's sample table, into
 * the numbers an export runs on. The clip duration comes first, since it bounds the selection and
 * feeds the frame rate and bitrate. The selection then decides which samples are decoded, and that
 * range decides which frames count as output. Crops are planned on the picture as shown and then
 * mapped onto the stored one. No state is kept between calls, and times are in 100 ns units once
 * converted.
 */
#include "export/export_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "media/picture_turn.h"

namespace glintora {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t saturate(Int128 value) {
    if (value > kInt64Max) {
        return kInt64Max;
    }
    if (value < std::numeric_limits<std::int64_t>::min()) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// Clears the lowest bit, so 1081 becomes 1080; rounding down means the result never exceeds the
// real picture.
std::uint32_t even(std::uint32_t value) {
    return value & ~std::uint32_t{1};
}

}  // namespace

// Sums in 128 bits because the units are multiplied by kHnsPerSecond before the division. 300
// samples of 1000 units at timescale 30000 give 100,000,000, which is 10 s. A timescale of 0
// counts as 1 to avoid dividing by zero.
std::int64_t clip_duration_hns(const Mp4Track& track) {
    Int128 units = 0;
    for (const Mp4Sample& sample : track.samples) {
        units += sample.duration;
    }
    const std::uint32_t timescale = std::max<std::uint32_t>(track.timescale, 1);
    return saturate(units * kHnsPerSecond / timescale);
}

std::int64_t hns_from_seconds(double seconds) {
    // NaN fails both range comparisons below and would reach the integer cast, which is undefined
    // for it.
    if (std::isnan(seconds)) {
        return 0;
    }
    const double hns = seconds * static_cast<double>(kHnsPerSecond);
    // 2^63 is the first double beyond the range; the conversion truncates.
    if (hns >= 9223372036854775808.0) {
        return kInt64Max;
    }
    if (hns <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(hns);
}

Selection select_range(double start_seconds, double end_seconds, std::int64_t duration_hns) {
    const std::int64_t duration = std::max<std::int64_t>(duration_hns, 0);
    Selection selection;
    selection.start = std::clamp<std::int64_t>(hns_from_seconds(start_seconds), 0, duration);
    // The start is the lower bound here, so a reversed request yields an empty selection rather
    // than a negative length. Asking for 5 to 20 s of a 12 s clip gives 5 to 12 s.
    selection.end =
        std::clamp<std::int64_t>(hns_from_seconds(end_seconds), selection.start, duration);
    return selection;
}

std::uint32_t export_frame_rate(std::size_t sample_count, std::int64_t duration_hns) {
    if (duration_hns <= 0) {
        return kHighestExportFps;
    }
    const double rate =
        std::round(static_cast<double>(sample_count) * static_cast<double>(kHnsPerSecond) /
                   static_cast<double>(duration_hns));
    return static_cast<std::uint32_t>(
        std::clamp(rate, double{kLowestExportFps}, double{kHighestExportFps}));
}

Result<OutputFrame> plan_output_frame(const std::optional<CropRect>& crop,
                                      std::uint32_t source_width, std::uint32_t source_height) {
    OutputFrame frame;
    if (!crop) {
        frame.rect = {0, 0, even(source_width), even(source_height)};
        return frame;
    }
    // The clamps below need their lower bound to be no larger than the source side.
    if (source_width < kSmallestCrop || source_height < kSmallestCrop) {
        return Error{kSourceTooSmallToCrop};
    }
    const std::uint32_t width = even(std::clamp(crop->w, kSmallestCrop, source_width));
    const std::uint32_t height = even(std::clamp(crop->h, kSmallestCrop, source_height));
    // The size is settled first, then the position slides back until the rectangle fits: x 1500
    // with width 640 in a 1920 wide source becomes 1280. The subtraction cannot wrap, as the width
    // is at most the source's.
    frame.rect.x = even(std::min(crop->x, source_width - width));
    frame.rect.y = even(std::min(crop->y, source_height - height));
    frame.rect.w = width;
    frame.rect.h = height;
    frame.cropped = true;
    return frame;
}

ShownSize shown_size(std::uint32_t stored_width, std::uint32_t stored_height,
                     std::uint16_t rotation) {
    const TurnedSize turned = turned_size(stored_width, stored_height, rotation);
    return {turned.width, turned.height};
}

// Expects a rectangle from plan_output_frame, which lies inside the even-sized picture, so the
// unsigned subtractions cannot wrap. With 1920x1080 stored and a turn of 90, shown (100, 200, 300,
// 400) becomes stored (200, 680, 400, 300).
CropRect stored_rect(const CropRect& shown, std::uint16_t rotation, std::uint32_t stored_width,
                     std::uint32_t stored_height) {
    const std::uint32_t w = even(stored_width);
    const std::uint32_t h = even(stored_height);
    switch (rotation) {
        case 90:  // shown (x, y) is stored (y, h - 1 - x)
            return {shown.y, h - shown.x - shown.w, shown.h, shown.w};
        case 180:
            return {w - shown.x - shown.w, h - shown.y - shown.h, shown.w, shown.h};
        case 270:  // shown (x, y) is stored (w - 1 - y, x)
            return {w - shown.y - shown.h, shown.x, shown.h, shown.w};
        default:
            return shown;
    }
}

// The inverse of stored_rect; both must use the same even sizes or a round trip would shift the
// rectangle.
CropRect shown_rect(const CropRect& stored, std::uint16_t rotation, std::uint32_t stored_width,
                    std::uint32_t stored_height) {
    const std::uint32_t w = even(stored_width);
    const std::uint32_t h = even(stored_height);
    switch (rotation) {
        case 90:
            return {h - stored.y - stored.h, stored.x, stored.h, stored.w};
        case 180:
            return {w - stored.x - stored.w, h - stored.y - stored.h, stored.w, stored.h};
        case 270:
            return {stored.y, w - stored.x - stored.w, stored.h, stored.w};
        default:
            return stored;
    }
}

std::uint32_t export_bitrate_kbps(std::uint64_t video_bytes, std::int64_t duration_hns,
                                  std::uint32_t source_width, std::uint32_t source_height,
                                  std::uint32_t output_width, std::uint32_t output_height) {
    const Int128 duration = std::max<std::int64_t>(duration_hns, 1);
    // Bytes times 8 bits times 10,000,000 units per second. 75,000,000 bytes over 60 s is 10,000
    // kbps; keeping half the pixels gives about 5750 after the 1.15 factor, before the clamp.
    const Int128 bits_per_second = Int128{video_bytes} * 80'000'000 / duration;
    const auto source_kbps = static_cast<double>(bits_per_second / 1000);
    const double source_pixels =
        std::max(static_cast<double>(source_width) * static_cast<double>(source_height), 1.0);
    const double output_pixels =
        static_cast<double>(output_width) * static_cast<double>(output_height);
    const double kbps = std::trunc(source_kbps * output_pixels / source_pixels * 1.15);
    return static_cast<std::uint32_t>(
        std::clamp(kbps, double{kLowestExportKbps}, double{kHighestExportKbps}));
}

std::int64_t sample_time_hns(const Mp4Track& track, const Mp4Sample& sample) {
    const std::uint32_t timescale = std::max<std::uint32_t>(track.timescale, 1);
    const Int128 units = Int128{sample.time} + sample.composition_offset - track.media_start;
    // Floor division: samples before the edit's start stay before it.
    Int128 scaled = units * kHnsPerSecond;
    Int128 hns = scaled / timescale;
    // Integer division truncates toward zero, so negative remainders need one step down: -1 unit
    // at timescale 3 is -3,333,334, not -3,333,333.
    if (scaled % timescale != 0 && scaled < 0) {
        --hns;
    }
    return saturate(hns + track.offset_hns);
}

SampleRange decode_range(const Mp4Track& track, const Selection& selection) {
    SampleRange range;
    const std::size_t count = track.samples.size();
    range.last = count == 0 ? 0 : count - 1;
    bool any_before_end = false;
    // Samples are in decode order and their presentation times may go back and forth, so the loop
    // can't stop at the first one past the end. Decoding starts at the last sync sample shown at
    // or before the start.
    for (std::size_t i = 0; i < count; ++i) {
        const Mp4Sample& sample = track.samples[i];
        const std::int64_t time = sample_time_hns(track, sample);
        if (sample.sync && time <= selection.start) {
            range.first = i;
        }
        if (time < selection.end) {
            range.last = i;
            any_before_end = true;
        }
    }
    if (!any_before_end && count > 0) {
        range.last = count - 1;
    }
    return range;
}

bool frame_in_selection(std::int64_t time, const Selection& selection,
                        std::int64_t frame_duration) {
    // The end is exclusive: a frame presented exactly there belongs after it.
    return time >= selection.start - frame_duration / 2 && time < selection.end;
}

SelectedFrames selected_frames(const Mp4Track& track, const Selection& selection,
                               const SampleRange& range, std::int64_t frame_duration) {
    SelectedFrames frames;
    std::optional<std::size_t> first_sync;
    for (std::size_t i = range.first; i < track.samples.size() && i <= range.last; ++i) {
        if (track.samples[i].sync) {
            first_sync = i;
            break;
        }
    }
    const std::int64_t sync_time = first_sync ? sample_time_hns(track, track.samples[*first_sync])
                                              : std::numeric_limits<std::int64_t>::max();
    // Walks the whole track, not just the range, so selected frames stored before the first sync
    // sample are counted too. Those, and ones shown before it, are also lead-in; without a sync
    // sample every selected frame is.
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
        const std::int64_t time = sample_time_hns(track, track.samples[i]);
        if (!frame_in_selection(time, selection, frame_duration)) {
            continue;
        }
        ++frames.count;
        if (!first_sync || i < *first_sync || time < sync_time) {
            ++frames.lead_in;
        }
    }
    return frames;
}

float video_progress(std::int64_t time, const Selection& selection) {
    const float done = static_cast<float>(time - selection.start) /
                       static_cast<float>(std::max<std::int64_t>(selection.length(), 1));
    // Stops at 0.99 because run_export reports 1.0 only after the file is published.
    return std::clamp(done, 0.0f, 0.99f);
}

}  // namespace glintora
