/*
 * Serialises the index boxes of an MP4 clip, ftyp and moov, into byte vectors. build_mp4_moov
 * takes the longest track for the movie header, then sends each sample table through write_track,
 * which nests the track headers, an edit list where one is needed, and the sample table boxes. All
 * of it appends to one BoxWriter, whose opens and closes must pair up in nesting order. Times come
 * in hns, track ticks and movie milliseconds, and are converted through 128-bit products so that
 * long clips do not overflow.
 */
#include "media/mp4_movie.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/big_endian.h"
#include "media/aac_config.h"
#include "media/codec.h"

namespace glintora {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int64_t kHnsPerSecond = 10'000'000;
constexpr std::uint32_t kMovieTimescale = 1'000;

// Adding half the divisor rounds to the nearest unit for times from 0 up: 15,000 hns (1.5 ms)
// gives (15,000,000 + 5,000,000) / 10,000,000 = 2.
std::int64_t hns_to_movie_units(std::int64_t hns) {
    return static_cast<std::int64_t>((Int128{hns} * kMovieTimescale + 5'000'000) / kHnsPerSecond);
}

// Box nesting over one growing byte vector: open pushes the start, close
// patches the size.
class BoxWriter {
  public:
    // Keeps the box's offset rather than a pointer, because later appends may reallocate the
    // vector. The zero holds the place of the size until close().
    void open(const char (&type)[5]) {
        starts_.push_back(bytes.size());
        be::append32(bytes, 0);
        fourcc(type);
    }
    // The version takes the top 8 bits of the extra word, so flags must fit the lower 24.
    void open_full(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
        open(type);
        u32((std::uint32_t{version} << 24) | flags);
    }
    // Patches the innermost open box, so children must be closed before their parent, and every
    // close needs an open. The size includes the header: the vmhd box below gets 8 + 4 (version
    // and flags) + 8 zeros = 20.
    void close() {
        const std::size_t start = starts_.back();
        starts_.pop_back();
        be::put32(&bytes[start], static_cast<std::uint32_t>(bytes.size() - start));
    }
    // Copies the four letters and leaves out the literal's terminator.
    void fourcc(const char (&type)[5]) { bytes.insert(bytes.end(), type, type + 4); }
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { be::append16(bytes, v); }
    void u32(std::uint32_t v) { be::append32(bytes, v); }
    void u64(std::uint64_t v) { be::append64(bytes, v); }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void raw(std::span<const std::uint8_t> data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // The display matrix: the identity, or a quarter turn clockwise with
    // the translation that keeps the turned picture in place.
    void matrix(std::uint16_t rotation = 0, std::uint32_t width = 0, std::uint32_t height = 0) {
        constexpr std::uint32_t kOne = 0x00010000u;
        constexpr std::uint32_t kMinusOne = 0xFFFF0000u;
        // 16.16 fixed point, like the matrix entries these go into: 1920 becomes 0x07800000.
        const std::uint32_t w = width << 16;
        const std::uint32_t h = height << 16;
        // Any rotation other than 90, 180 or 270 keeps this identity.
        std::array<std::uint32_t, 9> m = {kOne, 0u, 0u, 0u, kOne, 0u, 0u, 0u, 0x40000000u};
        if (rotation == 90) {
            // Maps (x, y) to (h - y, x): the top-left corner goes to (h, 0), the top right of the
            // turned picture. Without the shift by h the picture would lie at negative x.
            m = {0u, kOne, 0u, kMinusOne, 0u, 0u, h, 0u, 0x40000000u};
        } else if (rotation == 180) {
            m = {kMinusOne, 0u, 0u, 0u, kMinusOne, 0u, w, h, 0x40000000u};
        } else if (rotation == 270) {
            // Maps (x, y) to (y, w - x), so the top-left corner goes to the bottom left, (0, w).
            m = {0u, kMinusOne, 0u, kOne, 0u, 0u, 0u, w, 0x40000000u};
        }
        for (const std::uint32_t v : m) {
            u32(v);
        }
    }

    std::vector<std::uint8_t> bytes;

  private:
    std::vector<std::size_t> starts_;
};

const char (&codec_entry_type(VideoCodec codec))[5] {
    // Static because the function returns a reference to the array. Whatever is neither H.264 nor
    // HEVC is taken as AV1; codec_config_type must choose the same way, or the entry and its
    // configuration box would disagree.
    static const char avc1[5] = "avc1", hvc1[5] = "hvc1", av01[5] = "av01";
    return codec == VideoCodec::H264 ? avc1 : codec == VideoCodec::Hevc ? hvc1 : av01;
}

const char (&codec_config_type(VideoCodec codec))[5] {
    static const char avcc[5] = "avcC", hvcc[5] = "hvcC", av1c[5] = "av1C";
    return codec == VideoCodec::H264 ? avcc : codec == VideoCodec::Hevc ? hvcc : av1c;
}

void write_video_sample_entry(BoxWriter& w, const Mp4Movie& in) {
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
    // A fixed 32-byte field: a length byte, the name, then zeros. The name must fit in the 31
    // bytes after the length; "Glintora H.264" has length 14.
    std::array<std::uint8_t, 32> compressor{};
    const std::string name = mp4_compressor_name(codec);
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
    // 48,000 in 16.16 fixed point (48,000 is 0xBB80), the one rate Mp4AudioTrack allows.
    w.u32(0xBB800000);
    // A copied track keeps its own configuration (its channel layout among
    // it); one-byte descriptor sizes hold any config up to 64 bytes.
    const std::vector<std::uint8_t> config =
        !track.config.empty() && track.config.size() <= kMostAacConfigBytes
            ? track.config
            : aac_lc_config(track.channels);
    // The enclosing descriptor sizes grow with this count. For a 2-byte config the inner one is 15
    // + 2 = 17: 13 fixed bytes, a 2-byte header and the config. The outer is 23 + 2 = 25: 3 bytes
    // of its own, 2 + 17 for the inner and 3 for the closing descriptor. At 64 bytes the outer is
    // 87, still under the 128 where a one-byte size ends.
    const auto specific = static_cast<std::uint8_t>(config.size());
    w.open_full("esds", 0, 0);
    // ES_Descriptor: id 0, no flags; DecoderConfigDescriptor: MPEG-4 audio,
    // audio stream, a 6144-byte buffer.
    for (const std::uint8_t b :
         {std::uint8_t{0x03}, static_cast<std::uint8_t>(23 + specific), std::uint8_t{0x00},
          std::uint8_t{0x00}, std::uint8_t{0x00}, std::uint8_t{0x04},
          static_cast<std::uint8_t>(15 + specific), std::uint8_t{0x40}, std::uint8_t{0x15},
          std::uint8_t{0x00}, std::uint8_t{0x18}, std::uint8_t{0x00}}) {
        w.u8(b);
    }
    w.u32(track.bitrate);  // max
    w.u32(track.bitrate);  // average
    w.u8(0x05);
    w.u8(specific);
    w.raw(config);
    w.u8(0x06);
    w.u8(0x01);
    w.u8(0x02);
    w.close();
    w.close();
}

// Table 0 has no entry in in.audio, hence track - 1 for sound. Empty tables still give every box,
// with zero counts, which is how Mp4StreamWriter measures the fixed part of the index.
void write_sample_table(BoxWriter& w, const Mp4TrackTable& t, const Mp4Movie& in,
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
    // The number of runs is known only after the loop, so its place is remembered as an offset and
    // patched.
    const std::size_t count_at = w.bytes.size();
    w.u32(0);
    std::uint32_t entries = 0;
    // Equal neighbouring durations share one entry: 1500, 1500, 3000 is written as (2, 1500) and
    // (1, 3000). The inner loop takes at least sample i itself, so i moves on each time.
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

    // This single entry holds for all chunks of the track. It is why co64 below carries one offset
    // per sample, so the two must change together.
    w.open_full("stsc", 0, 0);
    w.u32(1);
    w.u32(1);  // first chunk
    w.u32(1);  // samples per chunk: every sample is its own chunk
    w.u32(1);  // sample description index
    w.close();

    w.open_full("stsz", 0, 0);
    // Zero says that there is no common size and that a size for each sample follows.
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

void write_track(BoxWriter& w, const Mp4TrackTable& t, const Mp4Movie& in, std::size_t track) {
    w.open("trak");
    // 3 marks the track enabled and part of the movie, 2 only part of the movie. The video and the
    // first audio track are thus on by default, while further audio tracks, in the same alternate
    // group, wait to be chosen.
    w.open_full("tkhd", 0, (t.video || track == 1) ? 3 : 2);
    w.u32(0);
    w.u32(0);
    // Track ids start at 1, since 0 is not a valid id.
    w.u32(static_cast<std::uint32_t>(track + 1));
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(hns_to_movie_units(t.presentation_duration_hns())));
    w.zeros(8);
    w.u16(0);                     // layer
    w.u16(t.video ? 0 : 1);       // alternate group
    w.u16(t.video ? 0 : 0x0100);  // volume
    w.u16(0);
    if (t.video) {
        w.matrix(in.format.rotation, in.format.width, in.format.height);
    } else {
        w.matrix();
    }
    w.u32(t.video ? in.format.width << 16 : 0);
    w.u32(t.video ? in.format.height << 16 : 0);
    w.close();

    // A track that starts with the movie and has nothing to skip needs no edit list. With sound
    // starting 0.5 s late and 1,024 samples of priming there are two edits: 500 ms of nothing,
    // then the media from sample 1,024 on.
    if (t.offset_hns > 0 || (t.media_start > 0 && !t.durations.empty())) {
        w.open("edts");
        w.open_full("elst", 0, 0);
        w.u32(t.offset_hns > 0 ? 2 : 1);
        if (t.offset_hns > 0) {
            w.u32(static_cast<std::uint32_t>(hns_to_movie_units(t.offset_hns)));
            w.u32(0xFFFFFFFF);  // empty edit: nothing plays until the track starts
            w.u32(0x00010000);
        }
        // The media before media_start (an encoder's priming) is decoded
        // but not presented.
        w.u32(static_cast<std::uint32_t>(hns_to_movie_units(t.presented_hns())));
        // Unlike the edit's length above, which is in movie units, this position is in the track's
        // own timescale.
        w.u32(static_cast<std::uint32_t>(t.media_start));
        w.u32(0x00010000);
        w.close();
        w.close();
    }

    w.open("mdia");
    w.open_full("mdhd", 0, 0);
    w.u32(0);
    w.u32(0);
    w.u32(t.timescale);
    // Counts the whole media, priming included, in track ticks; the tkhd duration leaves the
    // priming out and adds the late start.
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
    // Both branches yield a temporary string, which the reference keeps alive to the end of the
    // function.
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
    // Flag 1 says the media is in this same file, so the box carries no location.
    w.open_full("url ", 0, 1);
    w.close();
    w.close();
    w.close();
    write_sample_table(w, t, in, track);
    w.close();  // minf
    w.close();  // mdia
    w.close();  // trak
}

}  // namespace

std::vector<std::uint8_t> build_mp4_moov(const Mp4Movie& in) {
    // The movie lasts as long as its longest track, late starts included; without tables it stays
    // 0.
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
    // The next free track id: the tracks use 1 to tables.size().
    w.u32(static_cast<std::uint32_t>(in.tables.size() + 1));
    w.close();
    for (std::size_t i = 0; i < in.tables.size(); ++i) {
        write_track(w, in.tables[i], in, i);
    }
    w.close();
    // A member is not moved out of a local object implicitly; without std::move the whole index
    // would be copied.
    return std::move(w.bytes);
}

// Must come to kMp4FtypSize bytes, because the stream writer computes file positions from that
// constant: 8 of header, 4 + 4 for brand and version, and four brands of 4 make 32. Another brand
// here means changing the constant too.
std::vector<std::uint8_t> build_mp4_ftyp(VideoCodec codec) {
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

std::uint64_t Mp4TrackTable::media_duration() const {
    std::uint64_t sum = 0;
    for (const auto d : durations) {
        sum += d;
    }
    return sum;
}

std::int64_t Mp4TrackTable::media_start_hns() const {
    // Rounded to the nearest hns: 1,024 samples at 48,000 give 213,333. The timescale must be set
    // first, as it is the divisor.
    return static_cast<std::int64_t>((Int128{media_start} * kHnsPerSecond + timescale / 2) /
                                     timescale);
}

std::int64_t Mp4TrackTable::media_duration_hns() const {
    return static_cast<std::int64_t>((Int128{media_duration()} * kHnsPerSecond + timescale / 2) /
                                     timescale);
}

std::string mp4_compressor_name(VideoCodec codec) {
    return "Glintora " + std::string(codec_display_name(codec));
}

}  // namespace glintora
