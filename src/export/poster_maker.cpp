/*
 * Turns an opened clip into a small PNG and a length in milliseconds. The renderer wraps the file
 * as a byte source for ClipSource, asks the factory for media and calls decode_poster_picture().
 * That checks the clip's own data first, then sends one keyframe through decoder and converter and
 * copies its bytes out for shrinking. The first failure ends the poster with an error.
 */
#include "export/poster_maker.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "export/export_job.h"
#include "export/export_plan.h"
#include "export/export_video.h"
#include "media/codec.h"

namespace glintora {
namespace {

// The clip as the poster request opened it (without following links).
class SharedFileSource final : public ByteSource {
  public:
    explicit SharedFileSource(SharedReadFile file) : file_(std::move(file)) {}
    Result<std::uint64_t> size() override {
        auto size = file_.size();
        if (!size) {
            return Error{"the clip's size cannot be read"};
        }
        return *size;
    }
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (!file_.seek(offset)) {
            return Error{"the clip cannot be read"};
        }
        std::size_t filled = 0;
        // A read may return fewer bytes than asked, so this goes on until the span is full: 100
        // bytes may come as 60 and then 40. A count of 0 means the file ended too early. An empty
        // span succeeds without reading.
        while (filled < out.size()) {
            const auto count = file_.read_some(out.data() + filled, out.size() - filled);
            if (!count) {
                return Error{"the clip cannot be read"};
            }
            if (*count == 0) {
                return Error{kShortRead};
            }
            filled += *count;
        }
        return {};
    }

  private:
    SharedReadFile file_;
};

const Mp4Track* video_track(const ClipSource& source) {
    for (const Mp4Track& track : source.tracks()) {
        if (track.kind == Mp4TrackKind::Video) {
            return &track;
        }
    }
    return nullptr;
}

// Offers the keyframe until the decoder takes it, then drains it.
Status decode_one(TransformRunner& decoder, Sample& input, std::vector<SamplePtr>& decoded) {
    // The same limit as in the video pass, with a fixed wait of 1 ms, so a decoder has at least
    // five seconds to take the sample. Pictures that come early simply gather in `decoded`.
    for (int offer = 1;; ++offer) {
        auto taken = decoder.submit(input, decoded);
        if (!taken) {
            return Error{"Decoding failed: " + taken.message()};
        }
        if (*taken) {
            break;
        }
        if (offer >= kMostOffers) {
            return Error{kDecoderStoppedResponding};
        }
        if (decoder.asynchronous()) {
            if (auto pumped = decoder.pump(decoded); !pumped) {
                return pumped;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // With a single sample fed, the decoder may wait for more before giving its picture; draining
    // tells it that none will come.
    return decoder.drain(decoded);
}

}  // namespace

Result<RgbImage> decode_poster_picture(ExportMedia& media, ClipSource& source,
                                       std::uint32_t max_width, std::uint32_t max_height) {
    const Mp4Track* track = video_track(source);
    if (track == nullptr) {
        return Error{kNoVideoTrack};
    }
    // These sizes come from the clip, so they are bounded before a decoder or converter is set up
    // with them.
    if (track->width == 0 || track->height == 0 || track->width > kLargestExportSide ||
        track->height > kLargestExportSide) {
        return Error{damaged_video_size(track->width, track->height)};
    }
    auto blob = config_to_parameter_sets(track->codec, track->config);
    if (!blob || blob->empty()) {
        return Error{kUnreadableVideoSettings};
    }
    const Mp4Sample* keyframe = nullptr;
    // A sync sample decodes without the ones before it, so the first one found will do; it need
    // not be sample 0.
    for (const Mp4Sample& sample : track->samples) {
        if (sample.sync) {
            keyframe = &sample;
            break;
        }
    }
    if (keyframe == nullptr) {
        return Error{kNoVideoFrames};
    }
    std::vector<std::uint8_t> bytes;
    if (auto read = source.read_into(*keyframe, bytes); !read) {
        return read.error();
    }

    // Opened only now, so a clip refused by the checks above costs no device.
    if (auto opened = media.open_device(); !opened) {
        return opened.error();
    }
    auto decoder = media.create_decoder(track->codec, track->width, track->height);
    if (!decoder) {
        return decoder.error();
    }
    MemorySample input(to_decoder_input(track->codec, bytes, track->config, *blob, true));
    input.set_time(sample_time_hns(*track, *keyframe));
    input.set_duration(1);
    input.set_clean_point(true);
    std::vector<SamplePtr> decoded;
    if (auto status = decode_one(*decoder, input, decoded); !status) {
        return status.error();
    }
    if (decoded.empty()) {
        return Error{"The video decoder gave no picture for the clip's first keyframe."};
    }

    ConversionPlan plan;
    plan.source_width = track->width;
    plan.source_height = track->height;
    plan.rect = CropRect{0, 0, track->width, track->height};
    // The card shows the clip as players do: a turned clip upright.
    plan.rotation = track->rotation;
    // False stands where the video pass gives its encoder's gpu() answer: no encoder follows here,
    // and the result is read back as bytes.
    auto converter = media.create_converter(plan, false);
    if (!converter) {
        return converter.error();
    }
    auto converted = (*converter)->convert(*decoded.front());
    if (!converted) {
        return Error{"Frame conversion failed: " + converted.message()};
    }
    std::vector<std::uint8_t> nv12;
    if (auto copied = (*converted)->copy_bytes(nv12); !copied) {
        return copied.error();
    }
    // Frames go before the chain and the decoder that made them.
    converted->reset();
    decoded.clear();
    // The size of these bytes is asked of the plan, not the track, since a quarter turn swaps the
    // sides of the picture.
    return nv12_to_rgb_fitted(nv12, plan.output_width(), plan.output_height(), max_width,
                              max_height);
}

PosterRenderer make_poster_renderer(ExportMediaFactory factory) {
    // The lambda keeps the factory and calls it for each poster. The clip's file moves into the
    // source, which holds it for this one call.
    return [factory = std::move(factory)](SharedReadFile clip) -> Result<Poster> {
        auto source = ClipSource::open(std::make_unique<SharedFileSource>(std::move(clip)));
        if (!source) {
            return source.error();
        }
        std::unique_ptr<ExportMedia> media = factory();
        if (!media) {
            return Error{"no media services for a poster"};
        }
        auto picture = decode_poster_picture(*media, *source, kPosterWidth, kPosterHeight);
        if (!picture) {
            return picture.error();
        }
        std::int64_t duration_ms = 0;
        for (const Mp4Track& track : source->tracks()) {
            if (track.kind == Mp4TrackKind::Video) {
                // 10,000 hns make a millisecond and the remainder is cut off: 104,009,999 hns
                // gives 10,400 ms. The first video track counts, the same one the picture came
                // from.
                duration_ms = clip_duration_hns(track) / 10'000;
                break;
            }
        }
        return Poster{encode_png(*picture), duration_ms};
    };
}

}  // namespace glintora
