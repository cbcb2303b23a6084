// An MP4 clip written while its video is still being encoded, so memory
// holds the sample tables but never the samples. The file starts with ftyp
// and room for the index; the media data follows as packets come, with the
// sound interleaved by time; at the end the moov goes into the room (a
// `free` box takes what is left), so the index still comes first. Should
// the index outgrow the room, it goes after the data instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "media/audio_frames.h"
#include "media/buffer.h"
#include "media/byte_sink.h"
#include "media/codec.h"
#include "media/mp4.h"
#include "media/mp4_movie.h"

namespace glintora {

class Mp4StreamWriter {
  public:
    // Writes the file's head to the empty `sink`. The audio tracks are
    // complete; like write_mp4, they are cut to the video's time span. A
    // track's sound begins at its first packet; with `priming`, each
    // packet's sound is presented that many samples before its time.
    // `expected_video_samples` sizes the room for the index.
    static Result<Mp4StreamWriter> start(PositionedSink& sink, const VideoFormat& format,
                                         std::vector<Mp4AudioTrack> audio,
                                         std::size_t expected_video_samples);
    // The same with the sound read from `frames` as it is placed: track k
    // of `audio` (whose packets are not looked at) takes track k of
    // `frames`, which outlives the writer.
    static Result<Mp4StreamWriter> start(PositionedSink& sink, const VideoFormat& format,
                                         std::vector<Mp4AudioTrack> audio, AudioFrameSource& frames,
                                         std::size_t expected_video_samples);

    // Appends the next video packet; packets come in decode order with
    // rising times, the first a keyframe.
    Status add_video(const Packet& packet);

    std::size_t video_samples() const { return tables_[0].sizes.size(); }
    std::optional<std::int64_t> last_video_pts() const { return last_pts_; }

    // Writes the remaining sound and the index; returns the file's length.
    // The last picture lasts one frame, or until `video_end` (a time like
    // the packets') when that is later, so a clip whose source had no
    // picture there still lasts as long as its sound.
    Result<std::uint64_t> finish(std::optional<std::int64_t> video_end = std::nullopt);

  private:
    Mp4StreamWriter(PositionedSink& sink, const VideoFormat& format,
                    std::vector<Mp4AudioTrack> audio, AudioFrameSource& frames, std::uint64_t room);
    // The audio frames before `relative` (hns after the first video packet).
    Status write_audio_before(std::int64_t relative);

    PositionedSink* sink_;
    VideoFormat format_;
    std::vector<Mp4AudioTrack> audio_;
    // The sound held in audio_'s packets, for the first start().
    std::unique_ptr<AudioFrameSource> own_frames_;
    AudioFrameSource* frames_ = nullptr;
    std::vector<Mp4TrackTable> tables_;
    std::vector<std::size_t> next_audio_;  // per track, the first frame not yet placed
    std::vector<bool> audio_started_;
    std::vector<std::int64_t> audio_lead_;  // per track, its priming in hns
    std::optional<std::vector<std::uint8_t>> config_;
    std::uint64_t room_ = 0;        // bytes after ftyp kept for the moov
    std::uint64_t data_start_ = 0;  // where the first sample goes
    std::int64_t t0_ = 0;
    std::optional<std::int64_t> last_pts_;
    std::vector<ByteView> units_;
};

}  // namespace glintora
