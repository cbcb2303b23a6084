#include "media/mp4.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/big_endian.h"
#include "media/codec.h"

namespace glintora {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int64_t kHnsPerSecond = 10'000'000;
constexpr std::uint32_t kVideoTimescale = 90'000;
constexpr std::uint32_t kAudioTimescale = 48'000;
constexpr std::uint32_t kMovieTimescale = 1'000;
constexpr std::uint32_t kAacFrameSamples = 1'024;
constexpr std::uint64_t kFtypSize = 32;

std::int64_t hns_to_movie_units(std::int64_t hns) {
    return static_cast<std::int64_t>((Int128{hns} * kMovieTimescale + 5'000'000) / kHnsPerSecond);
}

struct TrackTable {
    bool video = false;
    std::uint32_t timescale = 0;
    std::vector<std::uint32_t> durations;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sync_samples;  // 1-based, video only
    std::int64_t offset_hns = 0;

    std::uint64_t media_duration() const {
        std::uint64_t sum = 0;
        for (const auto d : durations) {
            sum += d;
        }
        return sum;
    }
    std::int64_t media_duration_hns() const {
        return static_cast<std::int64_t>(
            (Int128{media_duration()} * kHnsPerSecond + timescale / 2) / timescale);
    }
    std::int64_t presentation_duration_hns() const { return media_duration_hns() + offset_hns; }
};

struct InterleaveEntry {
    std::int64_t time;
    std::uint32_t track;
    std::uint32_t index;
};

// Box nesting over one growing byte vector: open pushes the start, close
// patches the size.
class BoxWriter {
  public:
    void open(const char (&type)[5]) {
        starts_.push_back(bytes.size());
        be::append32(bytes, 0);
        fourcc(type);
    }
    void open_full(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
        open(type);
        u32((std::uint32_t{version} << 24) | flags);
    }
    void close() {
        const std::size_t start = starts_.back();
        starts_.pop_back();
        be::put32(&bytes[start], static_cast<std::uint32_t>(bytes.size() - start));
    }
    void fourcc(const char (&type)[5]) { bytes.insert(bytes.end(), type, type + 4); }
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { be::append16(bytes, v); }
    void u32(std::uint32_t v) { be::append32(bytes, v); }
    void u64(std::uint64_t v) { be::append64(bytes, v); }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void raw(std::span<const std::uint8_t> data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void matrix() {
        for (const std::uint32_t v :
             {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
            u32(v);
        }
    }

    std::vector<std::uint8_t> bytes;

  private:
    std::vector<std::size_t> starts_;
};

const char (&codec_entry_type(VideoCodec codec))[5] {
    static const char avc1[5] = "avc1", hvc1[5] = "hvc1", av01[5] = "av01";
    return codec == VideoCodec::H264 ? avc1 : codec == VideoCodec::Hevc ? hvc1 : av01;
}

const char (&codec_config_type(VideoCodec codec))[5] {
    static const char avcc[5] = "avcC", hvcc[5] = "hvcC", av1c[5] = "av1C";
    return codec == VideoCodec::H264 ? avcc : codec == VideoCodec::Hevc ? hvcc : av1c;
}

struct MovieInput {
    const VideoFormat& format;
    std::span<const Mp4AudioTrack> audio;
    const std::vector<TrackTable>& tables;
    const std::vector<std::uint8_t>& config;
};

void write_video_sample_entry(BoxWriter& w, const MovieInput& in) {
    const VideoCodec codec = in.format.codec;
    w.open(codec_entry_type(codec));
    w.zeros(6);
    w.u16(1);  // data reference index
    w.zeros(16);
    w.u16(static_cast<std::uint16_t>(in.format.width));
    w.u16(static_cast<std::uint16_t>(in.format.height));
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);  // frame count
    std::array<std::uint8_t, 32> compressor{};
    const std::string name = "Glintora " + std::string(codec_display_name(codec));
    compressor[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(compressor.data() + 1, name.data(), name.size());
    w.raw(compressor);
    w.u16(0x0018);
    w.u16(0xFFFF);
    w.open(codec_config_type(codec));
    w.raw(in.config);
    w.close();
    w.close();
}

void write_audio_sample_entry(BoxWriter& w, const Mp4AudioTrack& track) {
    w.open("mp4a");
    w.zeros(6);
    w.u16(1);
    w.zeros(8);
    w.u16(track.channels);
    w.u16(16);
    w.zeros(4);
    w.u32(0xBB800000);
    w.open_full("esds", 0, 0);
    for (const std::uint8_t b :
         {0x03, 0x19, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x18, 0x00}) {
        w.u8(b);
    }
    w.u32(track.bitrate);  // max
    w.u32(track.bitrate);  // average
    const auto asc = static_cast<std::uint16_t>((0x1180 | (track.channels << 3)) & 0x11F8);
    w.u8(0x05);
    w.u8(0x02);
    w.u16(asc);
    w.u8(0x06);
    w.u8(0x01);
    w.u8(0x02);
    w.close();
    w.close();
}

void write_sample_table(BoxWriter& w, const TrackTable& t, const MovieInput& in,
                        std::size_t track) {
    w.open("stbl");
    w.open_full("stsd", 0, 0);
    w.u32(1);
    if (t.video) {
        write_video_sample_entry(w, in);
    } else {
        write_audio_sample_entry(w, in.audio[track - 1]);
    }
    w.close();

    w.open_full("stts", 0, 0);
    const std::size_t count_at = w.bytes.size();
    w.u32(0);
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < t.durations.size();) {
        std::size_t j = i;
        while (j < t.durations.size() && t.durations[j] == t.durations[i]) {
            ++j;
        }
        w.u32(static_cast<std::uint32_t>(j - i));
        w.u32(t.durations[i]);
        ++entries;
        i = j;
    }
    be::put32(&w.bytes[count_at], entries);
    w.close();

    if (t.video) {
        w.open_full("stss", 0, 0);
        w.u32(static_cast<std::uint32_t>(t.sync_samples.size()));
        for (const auto n : t.sync_samples) {
            w.u32(n);
        }
        w.close();
    }

    w.open_full("stsc", 0, 0);
    w.u32(1);
    w.u32(1);  // first chunk
    w.u32(1);  // samples per chunk: every sample is its own chunk
    w.u32(1);  // sample description index
    w.close();

    w.open_full("stsz", 0, 0);
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(t.sizes.size()));
    for (const auto s : t.sizes) {
        w.u32(s);
    }
    w.close();

    w.open_full("co64", 0, 0);
    w.u32(static_cast<std::uint32_t>(t.offsets.size()));
    for (const auto o : t.offsets) {
        w.u64(o);
    }
    w.close();
    w.close();
}

void write_track(BoxWriter& w, const TrackTable& t, const MovieInput& in, std::size_t track) {
    w.open("trak");
    w.open_full("tkhd", 0, (t.video || track == 1) ? 3 : 2);
    w.u32(0);
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(track + 1));
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(hns_to_movie_units(t.presentation_duration_hns())));
    w.zeros(8);
    w.u16(0);                     // layer
    w.u16(t.video ? 0 : 1);       // alternate group
    w.u16(t.video ? 0 : 0x0100);  // volume
    w.u16(0);
    w.matrix();
    w.u32(t.video ? in.format.width << 16 : 0);
    w.u32(t.video ? in.format.height << 16 : 0);
    w.close();

    if (t.offset_hns > 0) {
        w.open("edts");
        w.open_full("elst", 0, 0);
        w.u32(2);
        w.u32(static_cast<std::uint32_t>(hns_to_movie_units(t.offset_hns)));
        w.u32(0xFFFFFFFF);  // empty edit: nothing plays until the track starts
        w.u32(0x00010000);
        w.u32(static_cast<std::uint32_t>(hns_to_movie_units(t.media_duration_hns())));
        w.u32(0);
        w.u32(0x00010000);
        w.close();
        w.close();
    }

    w.open("mdia");
    w.open_full("mdhd", 0, 0);
    w.u32(0);
    w.u32(0);
    w.u32(t.timescale);
    w.u32(static_cast<std::uint32_t>(t.media_duration()));
    w.u16(0x55C4);  // "und"
    w.u16(0);
    w.close();

    w.open_full("hdlr", 0, 0);
    w.u32(0);
    if (t.video) {
        w.fourcc("vide");
    } else {
        w.fourcc("soun");
    }
    w.zeros(12);
    const std::string& name = t.video ? std::string("Video") : in.audio[track - 1].name;
    w.raw({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    w.u8(0);
    w.close();

    w.open("minf");
    if (t.video) {
        w.open_full("vmhd", 0, 1);
        w.zeros(8);
    } else {
        w.open_full("smhd", 0, 0);
        w.zeros(4);
    }
    w.close();
    w.open("dinf");
    w.open_full("dref", 0, 0);
    w.u32(1);
    w.open_full("url ", 0, 1);
    w.close();
    w.close();
    w.close();
    write_sample_table(w, t, in, track);
    w.close();  // minf
    w.close();  // mdia
    w.close();  // trak
}

std::vector<std::uint8_t> build_moov(const MovieInput& in) {
    std::int64_t movie_hns = 0;
    for (const auto& t : in.tables) {
        movie_hns = std::max(movie_hns, t.presentation_duration_hns());
    }
    BoxWriter w;
    w.bytes.reserve(4096);
    w.open("moov");
    w.open_full("mvhd", 0, 0);
    w.u32(0);
    w.u32(0);
    w.u32(kMovieTimescale);
    w.u32(static_cast<std::uint32_t>(hns_to_movie_units(movie_hns)));
    w.u32(0x00010000);
    w.u16(0x0100);
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(static_cast<std::uint32_t>(in.tables.size() + 1));
    w.close();
    for (std::size_t i = 0; i < in.tables.size(); ++i) {
        write_track(w, in.tables[i], in, i);
    }
    w.close();
    return std::move(w.bytes);
}

std::vector<std::uint8_t> build_ftyp(VideoCodec codec) {
    BoxWriter w;
    w.open("ftyp");
    w.fourcc("isom");
    w.u32(512);
    w.fourcc("isom");
    w.fourcc("iso2");
    w.fourcc(codec_entry_type(codec));
    w.fourcc("mp41");
    w.close();
    return std::move(w.bytes);
}

}  // namespace

std::vector<std::uint8_t> mdat_header(std::uint64_t payload) {
    std::vector<std::uint8_t> header;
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
    const Int128 span = Int128{video.back().pts} - t0 + frame;

    std::vector<TrackTable> tables(1 + audio.size());
    std::vector<InterleaveEntry> order;

    // Video: the units of every sample, written later straight from the
    // packets without building the samples in memory.
    TrackTable& vt = tables[0];
    vt.video = true;
    vt.timescale = kVideoTimescale;
    std::vector<ByteView> units;
    units.reserve(video.size() * 2);
    std::vector<std::size_t> first_unit;
    first_unit.reserve(video.size() + 1);
    const bool prefixed = mp4_units_length_prefixed(codec);
    auto time90 = [&](std::int64_t pts) {
        return static_cast<std::int64_t>(((Int128{pts} - t0) * kVideoTimescale + 5'000'000) /
                                         kHnsPerSecond);
    };
    vt.durations.reserve(video.size());
    vt.sizes.reserve(video.size());
    for (std::size_t j = 0; j < video.size(); ++j) {
        std::int64_t duration = 0;
        if (j + 1 < video.size()) {
            duration = time90(video[j + 1].pts) - time90(video[j].pts);
        } else {
            duration = static_cast<std::int64_t>((Int128{frame} * kVideoTimescale + 5'000'000) /
                                                 kHnsPerSecond);
        }
        vt.durations.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(duration, 1)));
        first_unit.push_back(units.size());
        mp4_sample_units(codec, video[j].data, units);
        std::uint64_t size = 0;
        for (std::size_t u = first_unit.back(); u < units.size(); ++u) {
            size += units[u].size() + (prefixed ? 4 : 0);
        }
        vt.sizes.push_back(static_cast<std::uint32_t>(size));
        if (video[j].keyframe) {
            vt.sync_samples.push_back(static_cast<std::uint32_t>(j + 1));
        }
        order.push_back({video[j].pts - t0, 0, static_cast<std::uint32_t>(j)});
    }
    first_unit.push_back(units.size());

    // Audio: the frames inside the video's span.
    std::vector<std::vector<std::uint32_t>> selected(audio.size());
    for (std::size_t t = 0; t < audio.size(); ++t) {
        TrackTable& at = tables[t + 1];
        at.timescale = kAudioTimescale;
        const auto& packets = audio[t].packets;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const Int128 relative = Int128{packets[k].pts} - t0;
            if (relative < 0 || relative >= span) {
                continue;
            }
            if (selected[t].empty()) {
                at.offset_hns = static_cast<std::int64_t>(relative);
            }
            at.durations.push_back(kAacFrameSamples);
            at.sizes.push_back(static_cast<std::uint32_t>(packets[k].data.size()));
            order.push_back({static_cast<std::int64_t>(relative), static_cast<std::uint32_t>(t + 1),
                             static_cast<std::uint32_t>(selected[t].size())});
            selected[t].push_back(static_cast<std::uint32_t>(k));
        }
    }

    std::stable_sort(
        order.begin(), order.end(),
        [](const InterleaveEntry& a, const InterleaveEntry& b) { return a.time < b.time; });

    std::uint64_t payload = 0;
    for (const auto& e : order) {
        payload += tables[e.track].sizes[e.index];
    }
    const std::vector<std::uint8_t> mdat = mdat_header(payload);
    const std::vector<std::uint8_t> ftyp = build_ftyp(codec);

    MovieInput input{format, audio, tables, *config};
    for (auto& t : tables) {
        t.offsets.assign(t.sizes.size(), 0);
    }
    const std::uint64_t moov_size = build_moov(input).size();
    std::uint64_t position = kFtypSize + moov_size + mdat.size();
    for (auto& t : tables) {
        t.offsets.clear();
    }
    for (const auto& e : order) {
        tables[e.track].offsets.push_back(position);
        position += tables[e.track].sizes[e.index];
    }
    const std::vector<std::uint8_t> moov = build_moov(input);

    for (const auto* part : {&ftyp, &moov, &mdat}) {
        if (auto written = sink.write(*part); !written) {
            return written.error();
        }
    }
    for (const auto& e : order) {
        Status written;
        if (e.track == 0) {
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
    return position;
}

}  // namespace glintora
