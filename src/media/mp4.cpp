/*
 * Writes a clip as an MP4 file in the order ftyp, moov, mdat, with video as the first track and
 * the audio packets that fall within its span behind it. write_mp4 first fills a table of sizes
 * and durations for each track and sorts the samples of all tracks by time into one order. That
 * order sets the sample offsets and later drives the writing, so the two passes have to agree byte
 * for byte. Because the moov comes before the data it points to, it is built once to learn its
 * size and again with the real offsets.
 */
#include "media/mp4.h"

#include <algorithm>
#include <optional>

#include "base/big_endian.h"
#include "media/codec.h"
#include "media/mp4_movie.h"

namespace glintora {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int64_t kHnsPerSecond = 10'000'000;

// `time` counts from the first video frame. `track` is 0 for video and t + 1 for audio track t.
// `index` is the sample's place among those written for its track, which for audio can differ from
// its packet number.
struct InterleaveEntry {
    std::int64_t time;
    std::uint32_t track;
    std::uint32_t index;
};

}  // namespace

std::vector<std::uint8_t> mdat_header(std::uint64_t payload) {
    std::vector<std::uint8_t> header;
    // The size field counts the header itself. A payload of 4294967287 bytes makes 4294967295 and
    // still fits in 32 bits; one byte more needs the 16-byte form, marked by a size of 1.
    if (payload + 8 < (std::uint64_t{1} << 32)) {
        be::append32(header, static_cast<std::uint32_t>(payload + 8));
        header.insert(header.end(), {'m', 'd', 'a', 't'});
    } else {
        be::append32(header, 1);
        header.insert(header.end(), {'m', 'd', 'a', 't'});
        be::append64(header, payload + 16);
    }
    return header;
}

Result<std::uint64_t> write_mp4(ByteSink& sink, std::span<const Packet> video,
                                const VideoFormat& format, std::span<const Mp4AudioTrack> audio) {
    if (video.empty()) {
        return Error{"no video frames"};
    }
    if (!video.front().keyframe) {
        return Error{"clip does not start on a keyframe"};
    }
    const VideoCodec codec = format.codec;

    std::optional<std::vector<std::uint8_t>> config;
    for (const auto& packet : video) {
        if (!packet.keyframe) {
            continue;
        }
        // Keyframes are tried in turn until one carries the parameter sets, so the first need not
        // have them.
        if (auto sets = extract_parameter_sets(codec, packet.data)) {
            config = build_config_record(codec, *sets);
            break;
        }
    }
    if (!config) {
        return Error{"missing codec parameter sets"};
    }

    const std::int64_t t0 = video.front().pts;
    const std::int64_t frame = kHnsPerSecond / std::max<std::uint32_t>(format.fps, 1);
    // The last frame has no successor to end it, so one nominal frame is added; at 60 fps that is
    // 166,666 hns.
    const Int128 span = Int128{video.back().pts} - t0 + frame;

    std::vector<Mp4TrackTable> tables(1 + audio.size());
    std::vector<InterleaveEntry> order;

    // Video: the units of every sample, written later straight from the
    // packets without building the samples in memory.
    Mp4TrackTable& vt = tables[0];
    vt.video = true;
    vt.timescale = kMp4VideoTimescale;
    std::vector<ByteView> units;
    units.reserve(video.size() * 2);
    std::vector<std::size_t> first_unit;
    first_unit.reserve(video.size() + 1);
    const bool prefixed = mp4_units_length_prefixed(codec);
    auto time90 = [&](std::int64_t pts) {
        return static_cast<std::int64_t>(((Int128{pts} - t0) * kMp4VideoTimescale + 5'000'000) /
                                         kHnsPerSecond);
    };
    vt.durations.reserve(video.size());
    vt.sizes.reserve(video.size());
    for (std::size_t j = 0; j < video.size(); ++j) {
        std::int64_t duration = 0;
        if (j + 1 < video.size()) {
            // The difference of two rounded times, not a rounded difference, so that rounding
            // errors do not pile up over a long clip.
            duration = time90(video[j + 1].pts) - time90(video[j].pts);
        } else {
            duration = static_cast<std::int64_t>((Int128{frame} * kMp4VideoTimescale + 5'000'000) /
                                                 kHnsPerSecond);
        }
        // Frames with equal times still get one tick.
        vt.durations.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(duration, 1)));
        first_unit.push_back(units.size());
        mp4_sample_units(codec, video[j].data, units);
        std::uint64_t size = 0;
        for (std::size_t u = first_unit.back(); u < units.size(); ++u) {
            // Must count the same bytes as the write loop at the end, including the 4-byte length
            // before a unit.
            size += units[u].size() + (prefixed ? 4 : 0);
        }
        vt.sizes.push_back(static_cast<std::uint32_t>(size));
        if (video[j].keyframe) {
            vt.sync_samples.push_back(static_cast<std::uint32_t>(j + 1));
        }
        order.push_back({video[j].pts - t0, 0, static_cast<std::uint32_t>(j)});
    }
    // Closes the last range: the units of sample j run from first_unit[j] up to first_unit[j + 1].
    first_unit.push_back(units.size());

    // Audio: the frames inside the video's span.
    std::vector<std::vector<std::uint32_t>> selected(audio.size());
    for (std::size_t t = 0; t < audio.size(); ++t) {
        Mp4TrackTable& at = tables[t + 1];
        at.media_start = audio[t].priming;
        at.timescale = kMp4AudioTimescale;
        const auto& packets = audio[t].packets;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const Int128 relative = Int128{packets[k].pts} - t0;
            if (relative < 0 || relative >= span) {
                continue;
            }
            // The first packet kept sets the track's delay against the video.
            if (selected[t].empty()) {
                at.offset_hns = static_cast<std::int64_t>(relative);
            }
            at.durations.push_back(kMp4AacFrameSamples);
            at.sizes.push_back(static_cast<std::uint32_t>(packets[k].data.size()));
            order.push_back({static_cast<std::int64_t>(relative), static_cast<std::uint32_t>(t + 1),
                             static_cast<std::uint32_t>(selected[t].size())});
            selected[t].push_back(static_cast<std::uint32_t>(k));
        }
    }

    // Stable, so at equal times video stays ahead of audio, and audio tracks keep their own order.
    std::stable_sort(
        order.begin(), order.end(),
        [](const InterleaveEntry& a, const InterleaveEntry& b) { return a.time < b.time; });

    std::uint64_t payload = 0;
    for (const auto& e : order) {
        payload += tables[e.track].sizes[e.index];
    }
    const std::vector<std::uint8_t> mdat = mdat_header(payload);
    const std::vector<std::uint8_t> ftyp = build_mp4_ftyp(codec);

    Mp4Movie input{format, audio, tables, *config};
    for (auto& t : tables) {
        // Zeros give this trial build as many offsets as the final one will have. The final moov
        // must come out at the same length, or the positions computed from it would be wrong.
        t.offsets.assign(t.sizes.size(), 0);
    }
    const std::uint64_t moov_size = build_mp4_moov(input).size();
    std::uint64_t position = kMp4FtypSize + moov_size + mdat.size();
    for (auto& t : tables) {
        t.offsets.clear();
    }
    for (const auto& e : order) {
        // Appended in interleave order, so offset i belongs to sample i only while times within a
        // track do not go backwards.
        tables[e.track].offsets.push_back(position);
        position += tables[e.track].sizes[e.index];
    }
    const std::vector<std::uint8_t> moov = build_mp4_moov(input);

    for (const auto* part : {&ftyp, &moov, &mdat}) {
        if (auto written = sink.write(*part); !written) {
            return written.error();
        }
    }
    for (const auto& e : order) {
        Status written;
        if (e.track == 0) {
            // Stops at the first failed write, which is reported below.
            for (std::size_t u = first_unit[e.index]; u < first_unit[e.index + 1] && written; ++u) {
                if (prefixed) {
                    std::uint8_t length[4];
                    be::put32(length, static_cast<std::uint32_t>(units[u].size()));
                    written = sink.write(length);
                }
                if (written) {
                    written = sink.write(units[u]);
                }
            }
        } else {
            const auto& packets = audio[e.track - 1].packets;
            written = sink.write(packets[selected[e.track - 1][e.index]].data);
        }
        if (!written) {
            return written.error();
        }
    }
    // After the last sample the running position equals the file's total length.
    return position;
}

}  // namespace glintora
