// FFmpeg's own messages (encoder statistics, probing failures) go to the
// program's log instead of a console nobody sees.
#pragma once

namespace glintora {

// Routes av_log output at warning level and above to log_line, one line
// per message as "ffmpeg: {text}"; quieter levels are dropped.
void route_ffmpeg_log();

}  // namespace glintora
