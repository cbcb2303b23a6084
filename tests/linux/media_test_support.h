// Helpers of the Linux media tests: synthetic NV12 frames and encoded
// streams written to files (ffprobe and ffmpeg run through media_commands.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "encoded_output.h"
#include "linux/media_commands.h"

namespace glintora::test {

// A moving pattern: a diagonal luma ramp that shifts by 4 per frame, a
// bright square that travels across, and distinct constant Cb and Cr in the
// left and right halves (so swapped chroma shows up after a round trip).
inline std::vector<std::uint8_t> moving_nv12_frame(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t index) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    const std::uint32_t box = height / 4;
    const std::uint32_t box_x = (index * 4) % (width - box);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool in_box = x >= box_x && x < box_x + box && y >= box && y < 2 * box;
            frame[static_cast<std::size_t>(y) * width + x] =
                in_box ? 235 : static_cast<std::uint8_t>(16 + (x + y + index * 4) % 200);
        }
    }
    std::uint8_t* chroma = frame.data() + static_cast<std::size_t>(width) * height;
    for (std::uint32_t y = 0; y < height / 2; ++y) {
        for (std::uint32_t x = 0; x < width / 2; ++x) {
            const bool left = x < width / 4;
            chroma[static_cast<std::size_t>(y) * width + 2 * x] = left ? 90 : 160;
            chroma[static_cast<std::size_t>(y) * width + 2 * x + 1] = left ? 200 : 60;
        }
    }
    return frame;
}

inline void write_stream(const std::filesystem::path& path,
                         const std::vector<EncodedOutput>& outputs) {
    std::ofstream file(path, std::ios::binary);
    for (const auto& output : outputs) {
        file.write(reinterpret_cast<const char*>(output.data.data()),
                   static_cast<std::streamsize>(output.data.size()));
    }
}

}  // namespace glintora::test
