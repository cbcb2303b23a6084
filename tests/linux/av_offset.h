// The flash-and-beep stimulus the A/V checks record, and its reading from a
// clip: the picture turns white and a tone sounds for 100 ms at the start of
// every second of the monotonic clock; a clip in sync shows each flash where
// its beep starts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "linux/media_commands.h"
#include "support/temp_dir.h"

namespace glintora::test {

inline constexpr std::int64_t kStimulusSecond = 10'000'000;
inline constexpr std::int64_t kFlashHns = 1'000'000;  // 100 ms of every second

// Whether the stimulus is on at monotonic time `t` (hns).
inline bool flashing(std::int64_t t) {
    return t % kStimulusSecond < kFlashHns;
}

// Times (s) where the video turns white, from the decoded frames' mean luma.
inline std::vector<double> flash_onsets(const std::filesystem::path& clip) {
    const std::string out = run_command("ffprobe -v error -f lavfi -i " +
                                        quoted("movie=" + path_to_utf8(clip) + ",signalstats") +
                                        " -show_entries frame=pts_time:frame_tags=lavfi."
                                        "signalstats.YAVG -of csv=p=0")
                                .output;
    std::vector<double> onsets;
    std::istringstream lines(out);
    std::string line;
    bool bright = true;  // an onset needs a dark frame first
    while (std::getline(lines, line)) {
        double time = 0;
        double luma = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &time, &luma) != 2) {
            continue;
        }
        const bool now_bright = luma > 180;
        if (now_bright && !bright) {
            onsets.push_back(time);
        }
        bright = now_bright;
    }
    return onsets;
}

// Times (s) where the first audio track's beep starts (`pcm` is a scratch
// file for the decoded sound).
inline std::vector<double> beep_onsets(const std::filesystem::path& clip,
                                       const std::filesystem::path& pcm) {
    const double start = std::stod(
        "0" + run_command("ffprobe -v error -select_streams a:0 -show_entries stream=start_time "
                          "-of csv=p=0 " +
                          quoted(path_to_utf8(clip)))
                  .output);
    run_command("ffmpeg -v error -y -i " + quoted(path_to_utf8(clip)) +
                " -map 0:a:0 -ac 1 -ar 48000 -f s16le " + quoted(path_to_utf8(pcm)));
    const std::string bytes = read_file(pcm);
    std::vector<double> onsets;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        if (std::abs(sample) > 3000) {
            if (quiet > 4800) {  // after 100 ms of quiet
                onsets.push_back(start + static_cast<double>(i / 2) / 48'000.0);
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// Audio minus video (s) at each flash that has a beep within half a second,
// sorted.
inline std::vector<double> av_offsets(const std::filesystem::path& clip,
                                      const std::filesystem::path& pcm) {
    const auto flashes = flash_onsets(clip);
    const auto beeps = beep_onsets(clip, pcm);
    std::vector<double> offsets;
    for (double flash : flashes) {
        if (beeps.empty()) {
            break;
        }
        auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](double a, double b) {
            return std::abs(a - flash) < std::abs(b - flash);
        });
        if (std::abs(*nearest - flash) < 0.5) {
            offsets.push_back(*nearest - flash);
        }
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

}  // namespace glintora::test
