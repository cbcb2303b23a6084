/*
 * Streams an MP4 clip into a sink while its pictures still arrive, and goes back only at the end
 * to fill in what depends on totals. start() lays down ftyp, a zeroed `free` box as room for the
 * index and a 16-byte mdat header; add_video() appends a picture after the sound that precedes it;
 * finish() places the last sound, the mdat size and the moov. tables_ gathers each sample's
 * offset, size and duration on the way. Offsets are the sink's size at that moment, so nothing
 * else may write to the sink between start() and finish().
 */
#include "media/mp4_stream.h"

#include <algorithm>
#include <utility>

#include "base/big_endian.h"
#include "media/codec.h"

namespace glintora {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int64_t kHnsPerSecond = 10'000'000;
// The mdat header is kept at its 16-byte size until the data's length is
// known; a short payload then gets an 8-byte `free` box and the 8-byte form.
constexpr std::uint64_t kMdatHeaderRoom = 16;
// Index bytes per sample at most: stts, stss, stsz and co64 entries for
// video; stts, stsz and co64 for sound.
constexpr std::uint64_t kVideoIndexBytes = 8 + 4 + 4 + 8;
constexpr std::uint64_t kAudioIndexBytes = 8 + 4 + 8;
// Beyond the empty tables: the codec configuration record and the edit
// lists, generously.
constexpr std::uint64_t kIndexSlack = 4096;
// A picture held longer than this (hns) would not fit a 32-bit duration.
constexpr std::int64_t kLongestHeldPicture = std::int64_t{40'000} * kHnsPerSecond;
// Longer indexes go after the data rather than into a huge empty box.
constexpr std::uint64_t kMostRoom = 64 << 20;

// Makes only the 8-byte header; `size` counts the whole box, so it must be at least 8, and the
// caller answers for the size - 8 bytes that follow.
std::vector<std::uint8_t> free_box(std::uint64_t size) {
    std::vector<std::uint8_t> box;
    be::append32(box, static_cast<std::uint32_t>(size));
    box.insert(box.end(), {'f', 'r', 'e', 'e'});
    return box;
}

// Rounds a time since the first picture to the nearest tick. Durations are differences of such
// rounded times, so rounding errors do not add up: pictures 1,000,050 hns apart (9000.45 ticks)
// fall on 0, 9000 and 18001 and last 9000 and 9001.
std::int64_t to_90khz(Int128 relative_hns) {
    return static_cast<std::int64_t>((relative_hns * kMp4VideoTimescale + 5'000'000) /
                                     kHnsPerSecond);
}

}  // namespace

// The per-track vectors are sized from the member audio_, as the parameter has been moved from by
// then; audio_ must therefore stay declared before them.
Mp4StreamWriter::Mp4StreamWriter(PositionedSink& sink, const VideoFormat& format,
                                 std::vector<Mp4AudioTrack> audio, AudioFrameSource& frames,
                                 std::uint64_t room)
    : sink_(&sink),
      format_(format),
      audio_(std::move(audio)),
      frames_(&frames),
      tables_(1 + audio_.size()),
      next_audio_(audio_.size(), 0),
      audio_started_(audio_.size(), false),
      audio_lead_(audio_.size(), 0),
      room_(room),
      data_start_(kMp4FtypSize + room + kMdatHeaderRoom) {
    tables_[0].video = true;
    tables_[0].timescale = kMp4VideoTimescale;
    // Table t belongs to audio track t - 1. The priming is kept twice: in samples for the edit
    // list, and in hns for ordering, where 1,024 samples are 213,333.
    for (std::size_t t = 1; t < tables_.size(); ++t) {
        tables_[t].timescale = kMp4AudioTimescale;
        tables_[t].media_start = audio_[t - 1].priming;
        audio_lead_[t - 1] = static_cast<std::int64_t>(Int128{audio_[t - 1].priming} *
                                                       kHnsPerSecond / kMp4AudioTimescale);
    }
}

Result<Mp4StreamWriter> Mp4StreamWriter::start(PositionedSink& sink, const VideoFormat& format,
                                               std::vector<Mp4AudioTrack> audio,
                                               std::size_t expected_video_samples) {
    // The packets stay with the tracks (moving a vector keeps its elements
    // where they are), and the source reads them there.
    std::vector<std::span<const Packet>> tracks;
    for (const Mp4AudioTrack& track : audio) {
        tracks.emplace_back(track.packets);
    }
    auto frames = std::make_unique<PacketFrameSource>(std::move(tracks));
    auto writer = start(sink, format, std::move(audio), *frames, expected_video_samples);
    if (writer) {
        // Moving the pointer leaves the source itself in place, so the frames_ pointer set by the
        // other start() stays valid for as long as the writer lives.
        writer->own_frames_ = std::move(frames);
    }
    return writer;
}

Result<Mp4StreamWriter> Mp4StreamWriter::start(PositionedSink& sink, const VideoFormat& format,
                                               std::vector<Mp4AudioTrack> audio,
                                               AudioFrameSource& frames,
                                               std::size_t expected_video_samples) {
    // Positions such as data_start_ count from the start of the file, so they hold only if the
    // head is the first thing in it.
    if (sink.size() != 0) {
        return Error{"the file is not empty"};
    }
    // The room: the index with empty tables, plus the most each sample adds.
    std::uint64_t audio_frames = 0;
    // Counts all frames, even those later cut away, so the estimate for sound is an upper bound.
    for (std::size_t t = 0; t < audio.size(); ++t) {
        audio_frames += frames.frame_count(t);
    }
    // These stand-alone tables have no start offset or priming, so the measured index has no edit
    // lists. kIndexSlack covers those, at most 48 bytes a track.
    std::vector<Mp4TrackTable> empty(1 + audio.size());
    empty[0].video = true;
    for (Mp4TrackTable& table : empty) {
        table.timescale = table.video ? kMp4VideoTimescale : kMp4AudioTimescale;
    }
    const std::vector<std::uint8_t> no_config;
    // Capping the expected count keeps the product from overflowing, and the room is capped at
    // kMostRoom anyway. 1,000 pictures and 500 audio frames take 24 * 1,000 + 20 * 500 = 34,000
    // bytes.
    const std::uint64_t samples_room =
        kVideoIndexBytes * std::min<std::uint64_t>(expected_video_samples, kMostRoom) +
        kAudioIndexBytes * audio_frames;
    const std::uint64_t room = std::min(
        build_mp4_moov({format, audio, empty, no_config}).size() + kIndexSlack + samples_room,
        kMostRoom);

    // `audio` is given away here, so measuring the index with it has to come first.
    Mp4StreamWriter writer(sink, format, std::move(audio), frames, room);
    std::vector<std::uint8_t> head = build_mp4_ftyp(format.codec);
    const std::vector<std::uint8_t> room_box = free_box(room);
    head.insert(head.end(), room_box.begin(), room_box.end());
    if (Status written = sink.write(head); !written) {
        return written.error();
    }
    const std::vector<std::uint8_t> zeros(64 << 10, 0);
    // Written in pieces of up to 64 KiB, so that a large room does not need as much memory. The
    // room is at least kIndexSlack, so taking off the 8 header bytes cannot go below zero.
    for (std::uint64_t left = room - room_box.size(); left > 0;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (Status written = sink.write({zeros.data(), piece}); !written) {
            return written.error();
        }
        left -= piece;
    }
    // A 64-bit mdat header whose size is filled in at the end.
    std::vector<std::uint8_t> mdat;
    // A size of 1 says that the real size follows the type as 64 bits. These 16 bytes end exactly
    // at data_start_.
    be::append32(mdat, 1);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    be::append64(mdat, 0);
    if (Status written = sink.write(mdat); !written) {
        return written.error();
    }
    return writer;
}

// Places every audio frame whose sound is presented before `relative`, which itself is excluded.
// Needs t0_, so add_video() sets that before its first call. next_audio_ remembers the place, so
// each call goes on where the last one stopped.
Status Mp4StreamWriter::write_audio_before(std::int64_t relative) {
    // Frames before the first picture are not part of the clip.
    for (std::size_t t = 0; t < audio_.size(); ++t) {
        const std::size_t count = frames_->frame_count(t);
        while (next_audio_[t] < count && frames_->frame_pts(t, next_audio_[t]) < t0_) {
            ++next_audio_[t];
        }
    }
    // Merged by the time each frame's sound is presented; at equal times
    // the lower track first.
    for (;;) {
        std::optional<std::size_t> earliest;
        Int128 earliest_time = 0;
        for (std::size_t t = 0; t < audio_.size(); ++t) {
            if (next_audio_[t] >= frames_->frame_count(t)) {
                continue;
            }
            // The priming moves a frame ahead of its pts: at 1,000,000 hns after t0_ with 1,024
            // samples of priming it counts as 786,667. Early frames can come out negative and so
            // precede the first picture. 128 bits keep the subtractions from overflowing.
            const Int128 time =
                Int128{frames_->frame_pts(t, next_audio_[t])} - t0_ - audio_lead_[t];
            if (time < relative && (!earliest || time < earliest_time)) {
                earliest = t;
                earliest_time = time;
            }
        }
        if (!earliest) {
            return {};
        }
        const std::size_t t = *earliest;
        auto frame = frames_->read_frame(t, next_audio_[t]++);
        if (!frame) {
            return frame.error();
        }
        Mp4TrackTable& table = tables_[t + 1];
        // Only a track's first placed frame sets its start; adding the lead back gives the frame's
        // pts after t0_, 786,667 + 213,333 = 1,000,000 in the case above. Later pts decide order
        // and cut, while the durations are a fixed 1,024 samples.
        if (!audio_started_[t]) {
            audio_started_[t] = true;
            table.offset_hns = static_cast<std::int64_t>(earliest_time + audio_lead_[t]);
        }
        // Taken before the write, when the sink's size is where this frame will begin.
        table.offsets.push_back(sink_->size());
        table.sizes.push_back(static_cast<std::uint32_t>(frame->size()));
        table.durations.push_back(kMp4AacFrameSamples);
        if (Status written = sink_->write(*frame); !written) {
            return written;
        }
    }
}

// Each call also settles the duration of the picture before it, so the newest picture stays at 0
// until the next call or finish().
Status Mp4StreamWriter::add_video(const Packet& packet) {
    Mp4TrackTable& video = tables_[0];
    if (!last_pts_) {
        if (!packet.keyframe) {
            return Error{"clip does not start on a keyframe"};
        }
        // Every later time is measured from here, and audio frames with an earlier pts are
        // dropped.
        t0_ = packet.pts;
    } else if (packet.pts <= *last_pts_) {
        return Error{"video packets out of order"};
    }
    // At equal times the picture goes first, as write_mp4 orders them.
    if (Status written = write_audio_before(packet.pts - t0_); !written) {
        return written;
    }
    // The first keyframe that carries parameter sets supplies the configuration for the whole
    // clip. One without them leaves config_ unset and the next keyframe is tried; finish() fails
    // if none had them.
    if (!config_ && packet.keyframe) {
        if (auto sets = extract_parameter_sets(format_.codec, packet.data)) {
            config_ = build_config_record(format_.codec, *sets);
        }
    }
    if (last_pts_) {
        // back() is still the previous picture here, so this must run before the new entry is
        // pushed below. Pictures closer than a tick could round to 0, so the least duration is 1.
        const std::int64_t duration =
            to_90khz(Int128{packet.pts} - t0_) - to_90khz(Int128{*last_pts_} - t0_);
        video.durations.back() = static_cast<std::uint32_t>(std::max<std::int64_t>(duration, 1));
    }
    last_pts_ = packet.pts;

    // The size is summed before anything is written because the sample is one table entry but
    // several writes. Units of 10 and 500 bytes count 518 with their 4-byte length prefixes, 510
    // without.
    const bool prefixed = mp4_units_length_prefixed(format_.codec);
    units_.clear();
    mp4_sample_units(format_.codec, packet.data, units_);
    std::uint64_t size = 0;
    for (const ByteView unit : units_) {
        size += unit.size() + (prefixed ? 4 : 0);
    }
    video.offsets.push_back(sink_->size());
    video.sizes.push_back(static_cast<std::uint32_t>(size));
    video.durations.push_back(0);  // known once the next packet comes
    if (packet.keyframe) {
        // The size has just been pushed, so the count is already this picture's 1-based number.
        video.sync_samples.push_back(static_cast<std::uint32_t>(video.sizes.size()));
    }
    // The units must follow one another without a gap, since the table knows only the sample's
    // start and total size.
    for (const ByteView unit : units_) {
        if (prefixed) {
            std::uint8_t length[4];
            be::put32(length, static_cast<std::uint32_t>(unit.size()));
            if (Status written = sink_->write(length); !written) {
                return written;
            }
        }
        if (Status written = sink_->write(unit); !written) {
            return written;
        }
    }
    return {};
}

// Settles the last picture first, because its end decides where the sound is cut; then the mdat
// size, and last the moov, which needs all tables complete. Meant to be called once, after the
// last add_video().
Result<std::uint64_t> Mp4StreamWriter::finish(std::optional<std::int64_t> video_end) {
    Mp4TrackTable& video = tables_[0];
    if (!last_pts_) {
        return Error{"no video frames"};
    }
    if (!config_) {
        return Error{"missing codec parameter sets"};
    }
    // One frame by the nominal rate: 60 fps gives 166,666 hns, or 1500 ticks. A rate of 0 counts
    // as 1, so the picture lasts a second.
    std::int64_t last = kHnsPerSecond / std::max<std::uint32_t>(format_.fps, 1);
    std::int64_t last_duration = to_90khz(Int128{last});
    if (video_end && Int128{*video_end} - *last_pts_ > last) {
        // Held to the end: the duration reaches the end on the 90 kHz grid.
        last = static_cast<std::int64_t>(
            std::min<Int128>(Int128{*video_end} - *last_pts_, kLongestHeldPicture));
        // With the last picture 1 s after the first and the end at 2.5 s, this is 225,000 - 90,000
        // = 135,000 ticks. The cap of 40,000 s makes 3.6 billion ticks, which still fits 32 bits.
        last_duration =
            to_90khz(Int128{*last_pts_} - t0_ + last) - to_90khz(Int128{*last_pts_} - t0_);
    }
    video.durations.back() = static_cast<std::uint32_t>(std::max<std::int64_t>(last_duration, 1));
    // Summed in 128 bits and clamped, so extreme times cannot wrap round and cut the sound too
    // early. A frame that begins before this end is kept whole.
    const Int128 span = Int128{*last_pts_} - t0_ + last;
    const std::int64_t end = span > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(span);
    if (Status written = write_audio_before(end); !written) {
        return written.error();
    }

    // Measured after the last sound and before a moov may be appended, so that it counts samples
    // only.
    const std::uint64_t payload = sink_->size() - data_start_;
    std::vector<std::uint8_t> header = mdat_header(payload);
    // An 8-byte header goes into the second half of the 16 bytes, behind an empty `free` box. It
    // then ends where the first sample begins, and the recorded offsets stay right.
    if (header.size() < kMdatHeaderRoom) {
        std::vector<std::uint8_t> padded = free_box(kMdatHeaderRoom - header.size());
        padded.insert(padded.end(), header.begin(), header.end());
        header = std::move(padded);
    }
    if (Status written = sink_->write_at(data_start_ - kMdatHeaderRoom, header); !written) {
        return written.error();
    }

    const std::vector<std::uint8_t> moov = build_mp4_moov({format_, audio_, tables_, *config_});
    // A remainder of 1 to 7 bytes cannot hold a box header, so the moov then goes after the data,
    // as it does when it is too large. With 10,000 bytes of room, 9,400 leaves a 600-byte `free`
    // box, while 9,996 leaves 4 and is appended; the room then stays the `free` box start() wrote.
    const std::uint64_t left = room_ - std::min<std::uint64_t>(moov.size(), room_);
    if (moov.size() <= room_ && (left == 0 || left >= 8)) {
        if (Status written = sink_->write_at(kMp4FtypSize, moov); !written) {
            return written.error();
        }
        if (left > 0) {
            // Only the header is written; the rest of the box is the zeros already there from
            // start().
            if (Status written = sink_->write_at(kMp4FtypSize + moov.size(), free_box(left));
                !written) {
                return written.error();
            }
        }
    } else if (Status written = sink_->write(moov); !written) {
        return written.error();
    }
    // The full length of the file, including a moov placed after the data.
    return sink_->size();
}

}  // namespace glintora
