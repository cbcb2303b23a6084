/*
 * Collects FFmpeg's message pieces into whole lines per thread and writes them to the program's
 * log. Nothing arrives until route_ffmpeg_log() installs the callback; a QuietFfmpegLog drops
 * messages on its own thread only.
 */
#include "linux/capture/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

#include "base/log.h"
#include "base/utf8_text.h"

namespace glintora {
namespace {

// FFmpeg may send one line in pieces; each thread keeps its unfinished line.
thread_local std::string pending_line;
// av_log_format_line2 keeps its state here between calls: whether the next piece starts a line and
// so gets a prefix.
thread_local int print_prefix = 1;
thread_local int quiet_depth = 0;

void to_log(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING || quiet_depth > 0) {
        return;
    }
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(object, level, format, copy, piece, sizeof piece, &print_prefix);
    va_end(copy);
    pending_line += piece;
    if (pending_line.empty() || pending_line.back() != '\n') {
        // An unfinished line waits for more, but from 4096 bytes on it is logged as it is, which
        // bounds the buffer.
        if (pending_line.size() < 4096) {
            return;
        }
    }
    while (!pending_line.empty() && (pending_line.back() == '\n' || pending_line.back() == '\r')) {
        pending_line.pop_back();
    }
    if (!pending_line.empty()) {
        log_line("ffmpeg: " + utf8_lossy(pending_line));
    }
    pending_line.clear();
}

}  // namespace

QuietFfmpegLog::QuietFfmpegLog() {
    // A counter rather than a flag, so nested guards stay quiet until the outermost one ends.
    ++quiet_depth;
}

QuietFfmpegLog::~QuietFfmpegLog() {
    --quiet_depth;
}

void route_ffmpeg_log() {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(to_log);
}

}  // namespace glintora
