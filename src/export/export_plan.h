// The numbers an export settles before any media work: how long the clip
// is, which stretch of it the user picked, the frame rate, the crop and
// output size, the bitrate, and which samples the decoder must see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/result.h"
#include "capture/clock.h"  // kHnsPerSecond
#include "media/demux.h"
#include "page/app_services.h"

namespace glintora {

// Shorter selections are refused: a quarter of a second.
inline constexpr std::int64_t kShortestSelectionHns = 2'500'000;
inline constexpr std::uint32_t kSmallestCrop = 64;
inline constexpr std::uint32_t kLowestExportFps = 10;
inline constexpr std::uint32_t kHighestExportFps = 240;
inline constexpr std::uint32_t kLowestExportKbps = 3'000;
inline constexpr std::uint32_t kHighestExportKbps = 100'000;

// Sum of the samples' durations in hns (a timescale of 0 counts as 1).
std::int64_t clip_duration_hns(const Mp4Track& track);

// Seconds as hns, saturated to the 64-bit range; NaN gives 0.
std::int64_t hns_from_seconds(double seconds);

struct Selection {
    std::int64_t start = 0;  // hns, 0 ... clip duration
    std::int64_t end = 0;    // hns, start ... clip duration
    std::int64_t length() const { return end - start; }
};
Selection select_range(double start_seconds, double end_seconds, std::int64_t duration_hns);

// Samples per second over the clip, rounded, limited to 10 ... 240.
std::uint32_t export_frame_rate(std::size_t sample_count, std::int64_t duration_hns);

// The rectangle taken from each source frame, and the output size.
struct OutputFrame {
    CropRect rect;  // in source pixels; the output is rect.w x rect.h
    bool cropped = false;
};

// Without a crop: the source size rounded down to even. With one: its width
// and height limited to 64 ... the source size and rounded down to even, its
// corner moved inside the source and rounded down to even. A source smaller
// than 64 pixels either way cannot be cropped.
Result<OutputFrame> plan_output_frame(const std::optional<CropRect>& crop,
                                      std::uint32_t source_width, std::uint32_t source_height);
inline constexpr const char* kSourceTooSmallToCrop =
    "This clip is too small to crop: it needs at least 64 pixels in each direction.";

// The picture as players show it: `stored` turned by `rotation` (a quarter
// turn swaps the sides).
struct ShownSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
ShownSize shown_size(std::uint32_t stored_width, std::uint32_t stored_height,
                     std::uint16_t rotation);

// A rectangle of the picture as shown (the editor crops what players show)
// as the same pixels of the stored picture, whose even part it lies in.
CropRect stored_rect(const CropRect& shown, std::uint16_t rotation, std::uint32_t stored_width,
                     std::uint32_t stored_height);

// The other way: a rectangle of the stored picture's even part as the same
// pixels of that part turned by `rotation`.
CropRect shown_rect(const CropRect& stored, std::uint16_t rotation, std::uint32_t stored_width,
                    std::uint32_t stored_height);

// The source's bitrate scaled by the share of its pixels kept, plus 15 %,
// limited to 3000 ... 100000 kbps.
std::uint32_t export_bitrate_kbps(std::uint64_t video_bytes, std::int64_t duration_hns,
                                  std::uint32_t source_width, std::uint32_t source_height,
                                  std::uint32_t output_width, std::uint32_t output_height);

// A sample's presentation time in hns on the clip's timeline: its decode
// time plus its composition offset, less the edit list's start, plus the
// track's delay. Samples presented before the edit's start are negative.
std::int64_t sample_time_hns(const Mp4Track& track, const Mp4Sample& sample);

// The samples fed to the decoder, inclusive: from the last sync sample at
// or before the start (sample 0 when none is) to the last sample presented
// before the end (the final sample when none is). The track has samples.
struct SampleRange {
    std::size_t first = 0;
    std::size_t last = 0;
};
SampleRange decode_range(const Mp4Track& track, const Selection& selection);

// Whether a decoded frame at `time` belongs to the export: from half a
// frame before the start up to, not including, the end (so 10.4 s at
// 30 fps is 312 frames).
bool frame_in_selection(std::int64_t time, const Selection& selection, std::int64_t frame_duration);

// The frames of the selection the video pass must encode: every sample
// presented in it. The lead-in counts those of them a decoder may rightly
// not give, having started at the range's first keyframe: samples decoded
// before it and leading pictures presented before it.
struct SelectedFrames {
    std::size_t count = 0;
    std::size_t lead_in = 0;
};
SelectedFrames selected_frames(const Mp4Track& track, const Selection& selection,
                               const SampleRange& range, std::int64_t frame_duration);

// The share of the selection done once the frame at `time` is encoded,
// 0 ... 0.99 (the last hundredth is the audio and the file).
float video_progress(std::int64_t time, const Selection& selection);

}  // namespace glintora
