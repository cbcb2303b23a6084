// Small MP4 files for the clips folder's tests: one a save writes (the real
// writer, one H.264 frame), and the same bytes as another recorder would
// have written them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/byte_sink.h"
#include "media/mp4.h"
#include "media/mp4_movie.h"
#include "support/temp_dir.h"

namespace glintora::test {

// The clip's bytes, padded to `bytes` with a trailing free box where that is
// larger than the clip itself.
inline std::string saved_clip_bytes(std::size_t bytes = 0) {
    const std::vector<std::uint8_t> frame = {0,    0, 0, 1, 0x67, 100,  0x00, 0x28, 0xAC,
                                             0xD9, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80,
                                             0,    0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
    const std::vector<Packet> video = {{SharedBytes::copy_of(frame), 0, true}};
    MemorySink sink;
    (void)write_mp4(sink, video, VideoFormat{64, 64, 30, VideoCodec::H264}, {});
    std::string file(sink.bytes().begin(), sink.bytes().end());
    if (bytes >= file.size() + 8) {
        const std::size_t pad = bytes - file.size();
        for (int shift = 24; shift >= 0; shift -= 8) {
            file += static_cast<char>((pad >> shift) & 0xFF);
        }
        file += "free";
        file.append(pad - 8, '\0');
    }
    return file;
}

// The same clip with another program's compressor name in its video entry.
inline std::string foreign_clip_bytes(std::size_t bytes = 0) {
    std::string file = saved_clip_bytes(bytes);
    const std::string ours = mp4_compressor_name(VideoCodec::H264);
    const std::string theirs = "Lavc60.31.102 libx264";
    const auto at = file.find(ours);
    if (at != std::string::npos && at > 0) {
        std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), 31, '\0');
        file[at - 1] = static_cast<char>(theirs.size());
        file.replace(at, theirs.size(), theirs);
    }
    return file;
}

inline void write_saved_clip(const std::filesystem::path& path, std::size_t bytes = 0) {
    write_file(path, saved_clip_bytes(bytes));
}

}  // namespace glintora::test
