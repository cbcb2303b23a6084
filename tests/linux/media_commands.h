// Running ffmpeg, ffprobe and glintora-tool from tests.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace glintora::test {

struct CommandResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr
};

// Runs `command` through the shell with stderr merged into the output.
inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// ffprobe input options for an MP4 file: its edit lists set aside, so that
// every packet counts (an edit list may hide an AAC priming frame).
inline const std::string kMp4Input = "-ignore_editlist 1";

// What keeps `file` from decoding cleanly: any message of FFmpeg's decoders
// and any stream that gives fewer or more frames than it has packets. Empty
// when every stream decodes. No output muxer is involved, so the file's
// timestamps (a gap, an unusual rate) play no part. `input_options` go
// before the file (kMp4Input, "-f hevc", ...).
inline std::string decode_problems(const std::string& file, const std::string& input_options) {
    const auto result =
        run_command("ffprobe -v error " + input_options +
                    " -count_frames -count_packets -show_entries "
                    "stream=index,codec_type,nb_read_frames,nb_read_packets -of compact=p=0 " +
                    quoted(file));
    std::string problems;
    if (result.exit_code != 0) {
        problems += "ffprobe exited with " + std::to_string(result.exit_code) + "\n";
    }
    std::size_t streams = 0;
    std::size_t start = 0;
    while (start < result.output.size()) {
        std::size_t end = result.output.find('\n', start);
        end = end == std::string::npos ? result.output.size() : end;
        const std::string line = result.output.substr(start, end - start);
        start = end + 1;
        const auto frames = line.find("|nb_read_frames=");
        const auto packets = line.find("|nb_read_packets=");
        if (!line.starts_with("index=") || frames == std::string::npos ||
            packets == std::string::npos) {
            problems += line + "\n";
            continue;
        }
        ++streams;
        const std::string frame_count = line.substr(frames + 16, packets - frames - 16);
        const std::string packet_count = line.substr(packets + 17);
        if (frame_count != packet_count) {
            problems += line + " (frames and packets differ)\n";
        }
    }
    if (streams == 0) {
        problems += "no streams\n";
    }
    return problems;
}

inline std::string tool_path() {
    return std::string(GLINTORA_BINARY_DIR) + "/src/glintora-tool";
}

}  // namespace glintora::test
