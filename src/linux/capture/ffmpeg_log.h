// FFmpeg's own messages (encoder statistics, probing failures) go to the
// program's log instead of a console nobody sees.
#pragma once

namespace glintora {

// Routes av_log output at warning level and above to log_line, one line
// per message as "ffmpeg: {text}"; quieter levels are dropped.
void route_ffmpeg_log();

// While one lives, FFmpeg's messages from this thread are dropped: trying
// encoders the machine lacks ("Cannot load libcuda.so.1") is no news; what
// came of it is logged once, in the program's own words.
class QuietFfmpegLog {
  public:
    QuietFfmpegLog();
    ~QuietFfmpegLog();
    QuietFfmpegLog(const QuietFfmpegLog&) = delete;
    QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;
};

}  // namespace glintora
