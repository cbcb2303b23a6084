// One export from start to end: read the clip, settle the numbers, run the
// video pass, build the audio, write the new clip beside the source. Runs
// on the "export" thread and touches nothing but its own objects.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "export/export_audio.h"
#include "export/export_media.h"
#include "export/export_video.h"
#include "page/app_services.h"

namespace glintora {

struct ExportEnvironment {
    ExportMediaFactory media = create_platform_export_media;
    AacCodecs audio = AacCodecs::platform();
    ExportControls controls;
};

inline constexpr const char* kNoVideoTrack = "This clip has no video track.";
inline constexpr const char* kUnreadableVideoSettings = "The clip's video settings are unreadable.";
inline constexpr const char* kNoVideoFrames = "This clip has no video frames.";
inline constexpr const char* kSelectionTooShort = "The selection is too short.";
// A selection long enough as asked that the clip's end cuts below the
// shortest: "The clip is only {n} s long." and where the selection starts.
std::string clip_too_short_for(std::int64_t duration_hns, std::int64_t start_hns);
// Video sizes beyond this side (or empty ones) come from damaged files.
inline constexpr std::uint32_t kLargestExportSide = 8192;
std::string damaged_video_size(std::uint32_t width, std::uint32_t height);

// A clip cut short (a full disk while it was saved) exports to where it
// ends when more was asked; the user is told where that is.
std::string clip_ends_early(std::int64_t end_hns);

struct ExportedClip {
    std::string name;  // the new clip's file name, without its folder
    std::string note;  // for the user beside the name; empty when all went as asked
};

// The new clip, or the message for the user. Progress goes from 0 to 0.99
// during the video, 0.99 again before the audio and 1.0 once the file is
// complete.
Result<ExportedClip> run_export(const ExportJob& job, const ExportEnvironment& environment);

}  // namespace glintora
