// Helpers of the Linux media tests: synthetic NV12 frames and encoded
// streams written to files (ffprobe and ffmpeg run through media_commands.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "linux/media_commands.h"
#include "linux/nv12_pattern.h"
#include "media/encoded_output.h"

namespace glintora::test {

inline void write_stream(const std::filesystem::path& path,
                         const std::vector<EncodedOutput>& outputs) {
    std::ofstream file(path, std::ios::binary);
    for (const auto& output : outputs) {
        file.write(reinterpret_cast<const char*>(output.data.data()),
                   static_cast<std::streamsize>(output.data.size()));
    }
}

}  // namespace glintora::test
