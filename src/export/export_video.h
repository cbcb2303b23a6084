// The video pass of an export: every sample of the range through the
// decoder, the frames of the selection cropped, converted and re-encoded,
// and the encoder's output turned into the packets of the new clip.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/transform_runner.h"
#include "capture/video_encoder.h"
#include "export/clip_source.h"
#include "export/export_media.h"
#include "export/export_plan.h"
#include "media/buffer.h"

namespace glintora {

// A sample or frame refused this many times in a row ends the export.
inline constexpr int kMostOffers = 5001;

inline constexpr const char* kDecoderStoppedResponding = "The video decoder stopped responding.";
inline constexpr const char* kEncoderStoppedResponding = "The video encoder stopped responding.";
inline constexpr const char* kNoUsableVideo = "The encoder produced no usable video.";
inline constexpr const char* kExportStopped = "The export was stopped because Glintora is closing.";

// The video pass encoded other than the selection's frames: the decoder
// could not follow the source, and the file would be damaged.
std::string frame_count_mismatch(std::size_t encoded, std::size_t selected);

// How the job reports and waits; tests shorten the wait.
struct ExportControls {
    std::function<void(float)> progress;
    std::chrono::milliseconds retry_wait{1};
    // Set when the program is closing: the export ends at the next sample.
    const std::atomic<bool>* stop = nullptr;
};

struct VideoPassSettings {
    const Mp4Track* track = nullptr;  // the clip's video track
    std::vector<std::uint8_t> blob;   // its parameter sets in stream form
    Selection selection;
    SampleRange range;
    SelectedFrames selected;  // what the pass must encode
    std::uint32_t fps = 60;
    std::int64_t frame_duration = 0;  // hns
    ConversionPlan plan;
    std::uint32_t kbps = 0;
    std::uint32_t max_kbps = 0;  // a size target's cap; 0: none
    std::uint32_t buffer_kbits = 0;
};

// Where the pass's packets go as the encoder gives them: in decode order,
// times rising, the first a keyframe.
using VideoPacketSink = std::function<Status(const Packet&)>;

// The packets of an encoder in the order they are written: one whose time
// is not after the last one kept is dropped (an encoder repeating a time);
// the first must be a keyframe.
class VideoPacketOrder {
  public:
    // Whether `packet` is written; an error when the first is no keyframe.
    Result<bool> admit(const Packet& packet);
    std::size_t kept() const { return kept_; }

  private:
    std::optional<std::int64_t> last_pts_;
    std::size_t kept_ = 0;
};

class VideoPass {
  public:
    VideoPass(ExportMedia& media, ClipSource& source, VideoPassSettings settings,
              const ExportControls& controls);
    ~VideoPass();
    VideoPass(const VideoPass&) = delete;
    VideoPass& operator=(const VideoPass&) = delete;

    // The decoder and the encoder (the clip's codec, else H.264).
    Status open_transforms();
    // The conversion chain, for the encoder that was opened.
    Status open_chain();
    const std::string& decoder_name() const;
    const std::string& encoder_name() const;
    VideoCodec output_codec() const;

    // Decodes, converts and encodes the whole range, handing each packet
    // to `packets` as it comes, then drains and shuts both transforms down.
    // The first picture is stamped at the selection's start: where the
    // source has none there, the one shown then (the last before it) is
    // encoded first, else the next one is held from the start. Fails unless
    // the frames encoded are the selection's (less at most its lead-in) and
    // some packet was written.
    Status run(const VideoPacketSink& packets);
    std::size_t packets_written() const { return order_.kept(); }

  private:
    Status feed(std::size_t index, std::vector<std::uint8_t>& bytes);
    Status process_decoded();
    Status take_frame(SamplePtr& frame);
    // `time` is the frame's time in the export.
    Status encode_frame(Sample& decoded, std::int64_t time);
    Status take_encoder_output();
    bool stopping() const;

    ExportMedia& media_;
    ClipSource& source_;
    VideoPassSettings settings_;
    const ExportControls& controls_;
    std::optional<TransformRunner> decoder_;
    std::optional<VideoEncoder> encoder_;
    std::unique_ptr<FrameConverter> converter_;
    std::vector<SamplePtr> decoded_;
    std::vector<SamplePtr> encoded_;
    ParamCache cache_;
    const VideoPacketSink* packets_ = nullptr;
    VideoPacketOrder order_;
    std::size_t frames_encoded_ = 0;  // of the selection, not counting a held picture
    bool started_ = false;            // some picture was encoded
    SamplePtr shown_before_;          // the last frame before the selection, until it starts
};

}  // namespace glintora
