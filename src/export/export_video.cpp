/*
 * Moves samples of the decode range through decoder, converter and encoder. open_transforms() must
 * succeed before open_chain(), and both before run(), because the later steps use what these
 * create without checking that it exists. Decoded pictures gather in decoded_, take_frame() judges
 * them against the selection, encode_frame() puts its output in encoded_, and
 * take_encoder_output() sends the packets to the sink. The first error ends the pass, and a
 * comparison of frame counts at the end catches a decoder that silently lost pictures.
 */
#include "export/export_video.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "media/codec.h"

namespace glintora {

std::string frame_count_mismatch(std::size_t encoded, std::size_t selected) {
    return "The video decoder gave " + std::to_string(encoded) + " of the selection's " +
           std::to_string(selected) +
           " frames, so the export would be damaged. This clip's video cannot be exported.";
}

Result<bool> VideoPacketOrder::admit(const Packet& packet) {
    // No time is stored until a packet is kept, so an empty last_pts_ means the clip would begin
    // here, where a player needs a keyframe. A dropped packet leaves the stored time alone: after
    // 333,333 is kept, a second 333,333 is dropped and 666,666 is still admitted.
    if (!last_pts_) {
        if (!packet.keyframe) {
            return Error{kNoUsableVideo};
        }
    } else if (packet.pts <= *last_pts_) {
        return false;
    }
    last_pts_ = packet.pts;
    ++kept_;
    return true;
}

VideoPass::VideoPass(ExportMedia& media, ClipSource& source, VideoPassSettings settings,
                     const ExportControls& controls)
    : media_(media), source_(source), settings_(std::move(settings)), controls_(controls) {}

VideoPass::~VideoPass() {
    // Frames go before the transforms and the chain that made them.
    shown_before_.reset();
    decoded_.clear();
    encoded_.clear();
    converter_.reset();
    encoder_.reset();
    decoder_.reset();
}

Status VideoPass::open_transforms() {
    const Mp4Track& track = *settings_.track;
    auto decoder = media_.create_decoder(track.codec, track.width, track.height);
    if (!decoder) {
        return decoder.error();
    }
    decoder_.emplace(std::move(decoder).value());

    VideoEncoderSettings wanted;
    wanted.codec = track.codec;
    wanted.width = settings_.plan.output_width();
    wanted.height = settings_.plan.output_height();
    wanted.fps = settings_.fps;
    wanted.bitrate_kbps = settings_.kbps;
    wanted.max_kbps = settings_.max_kbps;
    wanted.buffer_kbits = settings_.buffer_kbits;
    auto encoder = media_.create_encoder(wanted);
    // Only the codec changes for the second try; size, rate and bitrates stay. If that fails too,
    // the message below is the second attempt's.
    if (!encoder && track.codec != VideoCodec::H264) {
        wanted.codec = VideoCodec::H264;
        encoder = media_.create_encoder(wanted);
    }
    if (!encoder) {
        return Error{"No video encoder available: " + encoder.message()};
    }
    encoder_.emplace(std::move(encoder).value());
    return {};
}

Status VideoPass::open_chain() {
    auto converter = media_.create_converter(settings_.plan, encoder_->gpu());
    if (!converter) {
        return Error{"Graphics setup failed: " + converter.message()};
    }
    converter_ = std::move(converter).value();
    return {};
}

const std::string& VideoPass::decoder_name() const {
    return decoder_->name();
}

const std::string& VideoPass::encoder_name() const {
    return encoder_->name();
}

// Ask this, not the track, for the output's codec, since the fallback can make them differ.
VideoCodec VideoPass::output_codec() const {
    return encoder_->codec();
}

bool VideoPass::stopping() const {
    return controls_.stop != nullptr && controls_.stop->load(std::memory_order_relaxed);
}

Status VideoPass::run(const VideoPacketSink& packets) {
    packets_ = &packets;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = settings_.range.first; i <= settings_.range.last; ++i) {
        if (stopping()) {
            return Error{kExportStopped};
        }
        if (auto status = feed(i, bytes); !status) {
            return status;
        }
    }
    // The decoder may still hold pictures back for reordering. They must come out and be encoded
    // before the encoder is drained, or the end of the selection would be missing.
    if (auto drained = decoder_->drain(decoded_); !drained) {
        return drained;
    }
    if (auto status = process_decoded(); !status) {
        return status;
    }
    // No picture inside the selection: the one shown at its start lasts.
    if (!started_ && shown_before_) {
        SamplePtr held = std::move(shown_before_);
        // This picture is not added to frames_encoded_: when no sample is presented in the
        // selection the wanted count is 0, and counting it would fail the check below.
        if (auto status = encode_frame(*held, 0); !status) {
            return status;
        }
        started_ = true;
    }
    shown_before_.reset();
    if (auto drained = encoder_->runner().drain(encoded_); !drained) {
        return drained;
    }
    if (auto status = take_encoder_output(); !status) {
        return status;
    }
    decoder_->shutdown();
    encoder_->runner().shutdown();
    if (order_.kept() == 0) {
        return Error{kNoUsableVideo};
    }
    const SelectedFrames& wanted = settings_.selected;
    // Adding the lead-in on the left avoids an unsigned subtraction that could wrap. With 312
    // frames wanted and a lead-in of 2, 310 to 312 pass, while 309 and 313 fail.
    if (frames_encoded_ > wanted.count || frames_encoded_ + wanted.lead_in < wanted.count) {
        return Error{frame_count_mismatch(frames_encoded_, wanted.count)};
    }
    return {};
}

Status VideoPass::feed(std::size_t index, std::vector<std::uint8_t>& bytes) {
    const Mp4Track& track = *settings_.track;
    const Mp4Sample& sample = track.samples[index];
    if (auto read = source_.read_into(sample, bytes); !read) {
        return read;
    }
    MemorySample input(
        to_decoder_input(track.codec, bytes, track.config, settings_.blob, sample.sync));
    input.set_time(sample_time_hns(track, sample));
    input.set_duration(settings_.frame_duration);
    if (sample.sync) {
        input.set_clean_point(true);
    }
    // The count starts afresh for each sample, and a refused sample is offered again unchanged.
    // With waits of 1 ms, the 5001st refusal comes after 5000 waits, so after five seconds or
    // more.
    for (int offer = 1;; ++offer) {
        auto taken = decoder_->submit(input, decoded_);
        if (!taken) {
            return Error{"Decoding failed: " + taken.message()};
        }
        if (*taken) {
            break;
        }
        if (offer >= kMostOffers) {
            return Error{kDecoderStoppedResponding};
        }
        if (decoder_->asynchronous()) {
            if (auto pumped = decoder_->pump(decoded_); !pumped) {
                return pumped;
            }
        }
        // Pictures are encoded between offers, because a decoder with full output commonly refuses
        // input until its pictures are taken and released.
        if (auto status = process_decoded(); !status) {
            return status;
        }
        std::this_thread::sleep_for(controls_.retry_wait);
    }
    if (auto status = process_decoded(); !status) {
        return status;
    }
    return take_encoder_output();
}

Status VideoPass::process_decoded() {
    // The list is swapped out first, so decoded_ is empty again even when a frame fails and the
    // rest are let go.
    std::vector<SamplePtr> frames = std::exchange(decoded_, {});
    for (SamplePtr& frame : frames) {
        if (auto status = take_frame(frame); !status) {
            return status;
        }
        frame.reset();
    }
    return {};
}

Status VideoPass::take_frame(SamplePtr& frame) {
    const std::optional<std::int64_t> time = frame->time();
    // A picture without a time cannot be placed in the selection. It is skipped and not counted,
    // so the check at the end of run() notices when too many go this way.
    if (!time) {
        return {};
    }
    const Selection& selection = settings_.selection;
    const std::int64_t half_frame = settings_.frame_duration / 2;
    if (!frame_in_selection(*time, selection, settings_.frame_duration)) {
        // Frames come in presentation order: keep the latest one before the
        // start, in case the source has no picture at the start itself.
        if (!started_ && *time < selection.start) {
            shown_before_ = std::move(frame);
        }
        return {};
    }
    if (!started_) {
        started_ = true;
        // A gap at the start: the picture shown then fills it; without
        // one, the first picture is held from the start.
        std::int64_t at = 0;
        // With frames of 333,333 hns, half is 166,666. A first picture 200,000 after the start
        // lets the earlier one fill time 0 and is itself stamped 200,000; one 100,000 after the
        // start, or slightly before it, is stamped 0.
        if (shown_before_ && *time - selection.start > half_frame) {
            SamplePtr held = std::move(shown_before_);
            if (auto status = encode_frame(*held, 0); !status) {
                return status;
            }
            at = *time - selection.start;
        }
        shown_before_.reset();
        if (auto status = encode_frame(*frame, at); !status) {
            return status;
        }
        // Counted here and not in encode_frame(), which also serves the held picture.
        ++frames_encoded_;
        return {};
    }
    if (auto status = encode_frame(*frame, *time - selection.start); !status) {
        return status;
    }
    ++frames_encoded_;
    return {};
}

Status VideoPass::encode_frame(Sample& decoded, std::int64_t time) {
    // Progress is measured on the clip's timeline, while `time` counts from the selection's start,
    // so the source time is kept apart.
    const std::optional<std::int64_t> source_time = decoded.time();
    auto converted = converter_->convert(decoded);
    if (!converted) {
        return Error{"Frame conversion failed: " + converted.message()};
    }
    Sample& frame = **converted;
    frame.set_time(time);
    frame.set_duration(settings_.frame_duration);
    for (int offer = 1;; ++offer) {
        auto taken = encoder_->runner().submit(frame, encoded_);
        if (!taken) {
            return taken.error();
        }
        if (*taken) {
            break;
        }
        if (offer >= kMostOffers) {
            return Error{kEncoderStoppedResponding};
        }
        std::this_thread::sleep_for(controls_.retry_wait);
    }
    if (auto status = take_encoder_output(); !status) {
        return status;
    }
    if (controls_.progress) {
        controls_.progress(
            video_progress(source_time.value_or(settings_.selection.start), settings_.selection));
    }
    return {};
}

Status VideoPass::take_encoder_output() {
    auto outputs = TransformRunner::collect(encoded_);
    if (!outputs) {
        return outputs.error();
    }
    for (const EncodedOutput& output : *outputs) {
        const Packet packet = prepare_video_packet(encoder_->codec(), output.data, output.pts,
                                                   output.clean_point, cache_, *encoder_)
                                  .packet;
        // A dropped packet never reaches the sink, yet its frame stays counted: frames_encoded_
        // follows what the encoder took, not what was written.
        auto admitted = order_.admit(packet);
        if (!admitted) {
            return admitted.error();
        }
        if (*admitted) {
            if (Status written = (*packets_)(packet); !written) {
                return written;
            }
        }
    }
    return {};
}

}  // namespace glintora
