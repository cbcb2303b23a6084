/*
 * Builds small MP4 files in memory, box by box, and checks what the reader makes of them: sample
 * tables, edit lists, composition offsets, track kinds, names and error messages. The helpers nest
 * as the format does: tables go into trak, tracks into movie, and read parses the finished bytes.
 * Each table of cases changes one part and leaves the rest valid, so a failure points at that
 * part. Two byte sources cover what plain memory can't show: one claims a huge size without
 * holding it, the other counts the bytes asked for.
 */
#include "media/demux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/media/mp4_boxes.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::box;
using test::Bytes;
using test::full_box;
using test::join;
using test::u16;
using test::u32;
using test::u64;

Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A table is an entry count followed by the fields of each entry, big-endian and `width` bytes
// wide. 4 suits most tables here; co64 needs 8. The count comes from the entries, so tests of
// wrong counts build their box by hand.
Bytes table(const std::string& type, std::vector<std::vector<std::uint64_t>> entries,
            int width = 4) {
    Bytes payload = u32(entries.size());
    for (const auto& entry : entries) {
        for (const auto v : entry) {
            test::put_be(payload, v, width);
        }
    }
    return full_box(type, 0, 0, payload);
}
// With a nonzero `fixed` the samples share that size and no list follows. The count is passed
// apart from the list, which lets a test claim three samples and give sizes for two.
Bytes stsz(std::uint32_t fixed, std::uint32_t count, std::vector<std::uint32_t> sizes = {}) {
    Bytes payload = join({u32(fixed), u32(count)});
    for (const auto s : sizes) {
        payload = join({payload, u32(s)});
    }
    return full_box("stsz", 0, 0, payload);
}
Bytes stco(std::vector<std::uint64_t> offsets) {
    std::vector<std::vector<std::uint64_t>> e;
    for (const auto o : offsets) {
        e.push_back({o});
    }
    return table("stco", e);
}
// The short form, version 0: two times, the timescale, the duration, then a language and a spare
// field. Only the timescale is varied.
Bytes mdhd(std::uint32_t timescale) {
    return full_box("mdhd", 0, 0,
                    join({u32(0), u32(0), u32(timescale), u32(0), u16(0x55C4), u16(0)}));
}
// The name comes last, after 12 reserved bytes, and is passed as raw bytes so that tests can leave
// out its terminator or break its encoding.
Bytes hdlr(const std::string& handler, const Bytes& name) {
    return full_box("hdlr", 0, 0, join({u32(0), ascii(handler), Bytes(12, 0), name}));
}
// `extra` goes in front of mdia, where an edit list belongs. The media timescale is fixed at
// 48000, while the edit tests vary that of the movie.
Bytes trak(const Bytes& stbl_children, const std::string& handler = "soun", const Bytes& extra = {},
           const Bytes& name = {'S', 0}) {
    return box("trak", join({extra, box("mdia", join({mdhd(48000), hdlr(handler, name),
                                                      box("minf", box("stbl", stbl_children))}))}));
}
// There is no media data here. Sample offsets are checked against the size of the file, not
// against an mdat, so small offsets may point into the headers.
Bytes movie(const Bytes& children, std::uint32_t timescale = 1000) {
    const Bytes mvhd =
        full_box("mvhd", 0, 0, join({u32(0), u32(0), u32(timescale), u32(0), Bytes(80, 0)}));
    return join({box("ftyp", ascii("isom")), box("moov", join({mvhd, children}))});
}

Result<std::vector<Mp4Track>> read(const Bytes& file) {
    MemorySource source(file);
    return read_mp4(source);
}

// `head`, then zeros up to `size`: a large (sparse) file without its bytes.
class SparseSource final : public ByteSource {
  public:
    // The head is copied, so a temporary can be passed.
    SparseSource(const Bytes& head, std::uint64_t size) : head_(head), size_(size) {}
    Result<std::uint64_t> size() override { return size_; }
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Compared by subtraction, as offset + out.size() could wrap for offsets near 2^64 and
        // pass the check.
        if (offset > size_ || out.size() > size_ - offset) {
            return Error{"unexpected end of file"};
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = offset + i < head_.size() ? head_[offset + i] : 0;
        }
        return {};
    }

  private:
    Bytes head_;
    std::uint64_t size_;
};

Result<std::vector<Mp4Track>> read_sparse(const Bytes& head, std::uint64_t size) {
    SparseSource source(head, size);
    return read_mp4(source);
}

// The sample fields these tests compare, in the order the tables below list them. Composition
// offsets are left to a test of their own.
struct SampleRow {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint64_t time;
    std::uint32_t duration;
    bool sync;
    friend bool operator==(const SampleRow&, const SampleRow&) = default;
    // Lets a failed comparison print the rows by value instead of as raw bytes.
    friend std::ostream& operator<<(std::ostream& os, const SampleRow& r) {
        return os << "{" << r.offset << "," << r.size << "," << r.time << "," << r.duration << ","
                  << r.sync << "}";
    }
};

std::vector<SampleRow> rows(const Mp4Track& track) {
    std::vector<SampleRow> out;
    for (const auto& s : track.samples) {
        out.push_back({s.offset, s.size, s.time, s.duration, s.sync});
    }
    return out;
}

TEST(Mp4ReaderTest, SampleTables) {
    struct Case {
        const char* what;
        Bytes stbl;
        std::vector<SampleRow> samples;
    };
    // Several cases leave tables out and so pin the defaults: without stts a sample lasts 1,
    // without stsc a chunk holds one sample, without stss each sample is a sync sample. In the
    // case with stsc entries out of order, chunk 2 matches both (2,0) and (1,2); the later one in
    // the table wins and gives it two samples, at 20 and 24. Chunk 3 has room for three, but one
    // sample is left.
    const Case cases[] = {
        {"fixed size 512, ten samples in one chunk",
         join({stsz(512, 10), table("stts", {{10, 7}}), table("stsc", {{1, 10, 1}}), stco({1000})}),
         [] {
             std::vector<SampleRow> r;
             // Samples of one chunk lie back to back: the second starts at 1000 + 512 = 1512, at
             // time 7.
             for (std::uint64_t i = 0; i < 10; ++i) {
                 r.push_back({1000 + 512 * i, 512, 7 * i, 7, true});
             }
             return r;
         }()},
        {"stts shorter than the samples repeats its last delta",
         join({stsz(1, 8), table("stts", {{5, 1000}}), table("stsc", {{1, 8, 1}}), stco({0})}),
         [] {
             std::vector<SampleRow> r;
             // The table covers five samples. The last three go on with steps of 1000, so the
             // eighth is at time 7000.
             for (std::uint64_t i = 0; i < 8; ++i) {
                 r.push_back({i, 1, 1000 * i, 1000, true});
             }
             return r;
         }()},
        {"stsc (1,3),(3,1) over 4 chunks: 3, 3, 1, 1",
         join({stsz(0, 8, {1, 2, 3, 4, 5, 6, 7, 8}), table("stts", {{8, 10}}),
               table("stsc", {{1, 3, 1}, {3, 1, 1}}), stco({100, 200, 300, 400})}),
         {{100, 1, 0, 10, true},
          {101, 2, 10, 10, true},
          {103, 3, 20, 10, true},
          {200, 4, 30, 10, true},
          {204, 5, 40, 10, true},
          {209, 6, 50, 10, true},
          {300, 7, 60, 10, true},
          {400, 8, 70, 10, true}}},
        {"the last qualifying stsc entry in table order wins; 0 skips a chunk",
         join({stsz(4, 5), table("stsc", {{2, 0, 1}, {1, 2, 1}, {3, 3, 1}}), stco({10, 20, 30})}),
         {{10, 4, 0, 1, true},
          {14, 4, 1, 1, true},
          {20, 4, 2, 1, true},
          {24, 4, 3, 1, true},
          {30, 4, 4, 1, true}}},
        {"stss numbers outside 1..N mark nothing",
         join({stsz(4, 3), table("stss", {{0}, {2}, {4}}), stco({0, 4, 8})}),
         {{0, 4, 0, 1, false}, {4, 4, 1, 1, true}, {8, 4, 2, 1, false}}},
        {"co64 wins over stco",
         join({stsz(4, 1), stco({5}), table("co64", {{9000}}, 8)}),
         {{9000, 4, 0, 1, true}}},
        {"no samples need no chunk offsets", join({stsz(4, 0)}), {}},
        {"chunks with room for more samples than there are",
         join({stsz(4, 3), table("stsc", {{1, 2, 1}}), stco({0, 8})}),
         {{0, 4, 0, 1, true}, {4, 4, 1, 1, true}, {8, 4, 2, 1, true}}},
    };
    for (const auto& c : cases) {
        Bytes file = movie(trak(c.stbl));
        // The largest offset used is 9000, so 10,000 bytes keep the samples inside the file;
        // without the padding the reader would refuse them.
        file.resize(std::max<std::size_t>(file.size(), 10'000), 0);  // room for fixed-size samples
        const auto tracks = read(file);
        ASSERT_TRUE(tracks) << c.what << ": " << tracks.message();
        ASSERT_EQ(tracks->size(), 1u) << c.what;
        EXPECT_EQ(rows((*tracks)[0]), c.samples) << c.what;
    }
}

TEST(Mp4ReaderTest, ErrorMessages) {
    // The smallest sample tables that are accepted: no samples, and an empty offset table.
    const Bytes good_stbl = join({stsz(0, 0), stco({})});
    const Bytes mdia_without_stbl = box("mdia", join({mdhd(1000), hdlr("vide", {})}));
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    // The message depends on how far the file got. A broken end after ftyp alone is no MP4, while
    // ftyp and then media data means the index was lost. Box sizes below the header are refused
    // because the walk would not move forward. For the offset near 2^64, 2^64 - 3 plus 4 bytes
    // wraps to 1, so a plain sum would look as if it lay in the file. In the case of 1 of 3
    // samples, a single chunk without stsc holds one.
    const Case cases[] = {
        {"shorter than 8 bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y'}, "not an MP4 file (no moov)"},
        {"no moov", box("ftyp", ascii("isomisom")), "not an MP4 file (no moov)"},
        {"box past the end", join({box("ftyp", ascii("isom")), u32(100), ascii("free")}),
         "not an MP4 file (no moov)"},
        // Media data without the index that most writers put last.
        {"cut inside the media data", join({box("ftyp", ascii("isom")), u32(100), ascii("mdat")}),
         "the file is damaged (cut short before its index)"},
        {"cut right after the media data",
         join({box("ftyp", ascii("isom")), box("mdat", Bytes(20, 0))}),
         "the file is damaged (cut short before its index)"},
        {"media data without a file type", join({u32(100), ascii("mdat"), Bytes(8, 0)}),
         "not an MP4 file (no moov)"},
        {"box size below its header", join({u32(7), ascii("ftyp"), Bytes(8, 0)}), "bad box size"},
        {"64-bit size below its header", join({u32(1), ascii("mdat"), u64(15), Bytes(8, 0)}),
         "bad box size"},
        {"moov larger than the file", join({u32(1000), ascii("moov"), Bytes(8, 0)}),
         "truncated box"},
        {"trak without mdia", movie(box("trak", box("tkhd", Bytes(80, 0)))), "trak without mdia"},
        {"no mdhd", movie(box("trak", box("mdia", hdlr("vide", {})))), "no mdhd"},
        {"short mdhd", movie(box("trak", box("mdia", full_box("mdhd", 0, 0, Bytes(8, 0))))),
         "truncated box"},
        {"short v1 mdhd", movie(box("trak", box("mdia", full_box("mdhd", 1, 0, Bytes(16, 0))))),
         "truncated box"},
        {"no minf", movie(box("trak", mdia_without_stbl)), "no stbl"},
        {"no stsz", movie(trak(stco({}))), "no stsz"},
        {"stsz shorter than its count", movie(trak(join({stsz(0, 3, {1, 2}), stco({0})}))),
         "truncated box"},
        {"stts shorter than its count",
         movie(trak(join({stsz(0, 0), full_box("stts", 0, 0, join({u32(2), u32(1), u32(1)}))}))),
         "truncated box"},
        {"stco shorter than its count",
         movie(trak(join({stsz(0, 0), full_box("stco", 0, 0, u32(1))}))), "truncated box"},
        {"co64 shorter than its count",
         movie(trak(join({stsz(0, 0), full_box("co64", 0, 0, join({u32(1), u32(0)}))}))),
         "truncated box"},
        {"stss without count", movie(trak(join({stsz(0, 0), full_box("stss", 0, 0, {})}))),
         "truncated box"},
        {"stsc shorter than its count",
         movie(trak(join({stsz(0, 0), full_box("stsc", 0, 0, join({u32(1), u32(1)}))}))),
         "truncated box"},
        {"elst without its first entry",
         movie(
             trak(good_stbl, "soun", box("edts", full_box("elst", 0, 0, join({u32(1), u32(5)}))))),
         "truncated box"},
        {"fixed-size samples that cannot fit the file",
         movie(trak(join({stsz(1, 0xFFFFFFFF), stco({0})}))), "sample table larger than the file"},
        {"samples without chunk offsets", movie(trak(stsz(0, 3, {1, 2, 3}))),
         "no chunk offsets (stco or co64) for the track's 3 samples"},
        {"samples with an empty chunk offset table", movie(trak(join({stsz(4, 3), stco({})}))),
         "no chunk offsets (stco or co64) for the track's 3 samples"},
        {"fewer samples in the chunks than the size table counts",
         movie(trak(join({stsz(4, 3), stco({0})}))), "the chunks hold 1 of the track's 3 samples"},
        {"a 64-bit chunk offset near 2^64",
         movie(trak(join({stsz(4, 1), table("co64", {{~0ULL - 2}}, 8)}))),
         "sample data lies outside the file"},
        {"a sample size of 0xFFFFFFFF", movie(trak(join({stsz(0, 1, {0xFFFFFFFF}), stco({0})}))),
         "sample data lies outside the file"},
        {"a chunk past the end of a whole file",
         movie(trak(join({stsz(4, 2), stco({0, 100'000})}))), "sample data lies outside the file"},
        {"movie fragments in the moov", movie(box("mvex", full_box("trex", 0, 0, Bytes(20, 0)))),
         "fragmented MP4 files (movie fragments) are not supported"},
        {"a movie fragment before any moov",
         join({box("ftyp", ascii("isom")), box("moof", Bytes(8, 0)), box("mdat", Bytes(8, 0))}),
         "fragmented MP4 files (movie fragments) are not supported"},
    };
    for (const auto& c : cases) {
        const auto tracks = read(c.file);
        // Must stop here on success, since there would be no message to compare.
        ASSERT_FALSE(tracks) << c.what;
        EXPECT_EQ(tracks.message(), c.message) << c.what;
    }
}

TEST(Mp4ReaderTest, EditListOffsets) {
    const Bytes stbl = join({stsz(0, 0), stco({})});
    // Version 0 stores duration and media time in 32 bits, version 1 in 64; the rate after them is
    // 1.0 in both. A media time of -1 marks an empty edit, and the casts keep its bit pattern.
    auto entry = [](std::uint8_t version, std::uint64_t duration, std::int64_t media_time) {
        return version == 1 ? join({u64(duration), u64(static_cast<std::uint64_t>(media_time)),
                                    u32(0x10000)})
                            : join({u32(duration), u32(static_cast<std::uint32_t>(media_time)),
                                    u32(0x10000)});
    };
    auto elst = [&](std::uint8_t version, std::vector<Bytes> entries) {
        Bytes payload = u32(entries.size());
        for (const auto& e : entries) {
            payload = join({payload, e});
        }
        return box("edts", full_box("elst", version, 0, payload));
    };
    struct Case {
        const char* what;
        Bytes edts;
        std::uint32_t movie_timescale;
        std::int64_t offset;
        std::int64_t media_start;
    };
    // An empty edit is measured in the movie's timescale: 20 of 1000 per second are 20 ms, or
    // 200,000 units of 100 ns, and 45000 of 90000 are half a second. The media start stays in the
    // track's own units, so 512 comes out as 512. The two are kept apart because one delays the
    // track and the other skips into it.
    const Case cases[] = {
        {"empty edit of 20 ms", elst(0, {entry(0, 20, -1)}), 1000, 200'000, 0},
        {"version 1", elst(1, {entry(1, 45000, -1)}), 90000, 5'000'000, 0},
        {"media time 0 is no offset", elst(0, {entry(0, 20, 0)}), 1000, 0, 0},
        {"B-frame delay: presentation starts at media time 512", elst(0, {entry(0, 3000, 512)}),
         1000, 0, 512},
        {"empty edit, then media from 1024 (version 1)",
         elst(1, {entry(1, 40, -1), entry(1, 3000, 1024)}), 1000, 400'000, 1024},
        {"only the first media edit counts", elst(0, {entry(0, 10, 7), entry(0, 10, 99)}), 1000, 0,
         7},
        {"other negative media times start at 0", elst(0, {entry(0, 10, -5)}), 1000, 0, 0},
        {"no edit list", {}, 1000, 0, 0},
        {"no entries", box("edts", full_box("elst", 0, 0, u32(0))), 1000, 0, 0},
        {"a stored timescale of 0 counts as 1", elst(0, {entry(0, 2, -1)}), 0, 20'000'000, 0},
    };
    for (const auto& c : cases) {
        // The track has no samples; the edit list is read all the same.
        const auto tracks = read(movie(trak(stbl, "soun", c.edts), c.movie_timescale));
        ASSERT_TRUE(tracks) << c.what << ": " << tracks.message();
        EXPECT_EQ((*tracks)[0].offset_hns, c.offset) << c.what;
        EXPECT_EQ((*tracks)[0].media_start, c.media_start) << c.what;
    }
}

TEST(Mp4ReaderTest, CompositionOffsetsAreSignedRunsInBothVersions) {
    // Each run is a sample count and the offset those samples share. The cast writes a negative
    // offset as its 32-bit pattern, whatever the version says.
    auto ctts = [](std::uint8_t version, std::vector<std::pair<std::uint32_t, std::int32_t>> runs) {
        Bytes payload = u32(runs.size());
        for (const auto& [count, offset] : runs) {
            payload = join({payload, u32(count), u32(static_cast<std::uint32_t>(offset))});
        }
        return full_box("ctts", version, 0, payload);
    };
    struct Case {
        const char* what;
        Bytes ctts;
        std::vector<std::int32_t> offsets;
    };
    // Runs are spread over five samples. In the last case the run of zero samples adds nothing, so
    // its 99 never shows; the next run covers two, and the remaining three stay at 0. Version 0 is
    // read as signed too, so -1 does not become about four billion.
    const Case cases[] = {
        {"none: presentation is decode order", {}, {0, 0, 0, 0, 0}},
        {"version 0, I P B B",
         ctts(0, {{1, 512}, {1, 2048}, {2, 0}, {1, 512}}),
         {512, 2048, 0, 0, 512}},
        {"version 1 with negative offsets",
         ctts(1, {{1, 0}, {1, 1536}, {1, -1024}, {2, -512}}),
         {0, 1536, -1024, -512, -512}},
        {"negative offsets in version 0 are read as such",
         ctts(0, {{5, -1}}),
         {-1, -1, -1, -1, -1}},
        {"a short table leaves the rest at 0", ctts(0, {{0, 99}, {2, 7}}), {7, 7, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // With an empty ctts the box is absent altogether, which is the first case.
        const Bytes stbl = join(
            {stsz(4, 5), table("stts", {{5, 512}}), c.ctts, table("stsc", {{1, 5, 1}}), stco({0})});
        Bytes file = movie(trak(stbl, "vide"));
        const auto tracks = read(file);
        ASSERT_TRUE(tracks) << c.what << ": " << tracks.message();
        std::vector<std::int32_t> offsets;
        for (const auto& sample : (*tracks)[0].samples) {
            offsets.push_back(sample.composition_offset);
        }
        EXPECT_EQ(offsets, c.offsets) << c.what;
    }
    // A table that claims more runs than it holds is damage.
    const Bytes damaged = join({stsz(4, 5), full_box("ctts", 0, 0, join({u32(3), u32(1), u32(0)})),
                                table("stsc", {{1, 5, 1}}), stco({0})});
    // The table says three runs and has the bytes of one. Unlike a table that is merely short,
    // this must fail.
    EXPECT_EQ(read(movie(trak(damaged, "vide"))).message(), "truncated box");
}

// A video sample entry has 78 fixed bytes before its child boxes, with width at 24 and height at
// 26, both big-endian. `fixed_bytes` lets a test cut that part short.
Bytes visual_entry(const std::string& type, std::uint16_t width, std::uint16_t height,
                   const Bytes& children, std::size_t fixed_bytes = 78) {
    Bytes fixed(fixed_bytes, 0);
    // Guards the writes below against a fixed part too small to hold the two fields.
    if (fixed_bytes >= 28) {
        fixed[24] = static_cast<std::uint8_t>(width >> 8);
        fixed[25] = static_cast<std::uint8_t>(width);
        fixed[26] = static_cast<std::uint8_t>(height >> 8);
        fixed[27] = static_cast<std::uint8_t>(height);
    }
    return box(type, join({fixed, children}));
}

TEST(Mp4ReaderTest, TrackKinds) {
    const Bytes samples = join({stsz(0, 0), stco({})});
    // The 1 is the number of entries in the table.
    auto stsd = [](const Bytes& entry) { return full_box("stsd", 0, 0, join({u32(1), entry})); };
    const Bytes avcc = box("avcC", {1, 2, 3});
    struct Case {
        const char* what;
        std::string handler;
        Bytes stsd;
        Mp4TrackKind kind;
    };
    // A track is Video when its entry type is known and the matching configuration box is there:
    // avc1 with an hvcC fails, and av1C is found behind another box. 77 fixed bytes are one too
    // few. A video track that can't be used is still reported, as UnsupportedVideo, and does not
    // make the file fail.
    const Case cases[] = {
        {"avc1 with avcC", "vide", stsd(visual_entry("avc1", 1920, 1080, avcc)),
         Mp4TrackKind::Video},
        {"avc3", "vide", stsd(visual_entry("avc3", 1920, 1080, avcc)), Mp4TrackKind::Video},
        {"hev1 with hvcC", "vide", stsd(visual_entry("hev1", 1920, 1080, box("hvcC", {1}))),
         Mp4TrackKind::Video},
        {"av01 with av1C after another box", "vide",
         stsd(visual_entry("av01", 1920, 1080, join({box("pasp", Bytes(8, 0)), box("av1C", {1})}))),
         Mp4TrackKind::Video},
        {"mp4v", "vide", stsd(visual_entry("mp4v", 1920, 1080, box("esds", Bytes(4, 0)))),
         Mp4TrackKind::UnsupportedVideo},
        {"avc1 without avcC", "vide", stsd(visual_entry("avc1", 1920, 1080, box("hvcC", {1}))),
         Mp4TrackKind::UnsupportedVideo},
        {"entry too short", "vide", stsd(visual_entry("avc1", 1920, 1080, {}, 77)),
         Mp4TrackKind::UnsupportedVideo},
        {"no stsd", "vide", {}, Mp4TrackKind::UnsupportedVideo},
        {"subtitles", "sbtl", {}, Mp4TrackKind::Other},
    };
    for (const auto& c : cases) {
        const auto tracks = read(movie(trak(join({c.stsd, samples}), c.handler)));
        ASSERT_TRUE(tracks) << c.what << ": " << tracks.message();
        const auto& t = (*tracks)[0];
        EXPECT_EQ(t.kind, c.kind) << c.what;
        EXPECT_EQ(t.handler, c.handler) << c.what;
        // Size and configuration are promised here just for tracks of kind Video.
        if (c.kind == Mp4TrackKind::Video) {
            EXPECT_EQ(t.width, 1920) << c.what;
            EXPECT_EQ(t.height, 1080) << c.what;
            EXPECT_FALSE(t.config.empty()) << c.what;
        }
    }
    // Audio channels from the sample entry, 2 when it is too short.
    Bytes mp4a(28, 0);
    // The channel count is a 16-bit field at bytes 16 and 17, so this sets its low byte.
    mp4a[17] = 6;
    auto audio = read(movie(trak(join({stsd(box("mp4a", mp4a)), samples}))));
    ASSERT_TRUE(audio);
    EXPECT_EQ((*audio)[0].channels, 6);
    // 17 bytes end in the middle of the channel count, so the default of 2 is used.
    audio = read(movie(trak(join({stsd(box("mp4a", Bytes(17, 0))), samples}))));
    EXPECT_EQ((*audio)[0].channels, 2);
}

TEST(Mp4ReaderTest, TheCompressorNameOfTheVideoEntry) {
    const Bytes samples = join({stsz(0, 0), stco({})});
    // Places `field` in the 32 bytes from offset 42 of a video entry and returns the name read
    // back. An error comes back as text, so that the comparison below shows it.
    const auto named = [&](const Bytes& field) {
        // Depth and a predefined -1 follow the field.
        Bytes fixed(78, 0);
        // The four bytes right after the field are filled with z, so a read past its end would
        // show up in the name.
        std::fill(fixed.begin() + 74, fixed.end(), 'z');
        std::copy(field.begin(), field.end(), fixed.begin() + 42);
        // The entry is mp4v, which is not a supported video type: the name is read regardless.
        const Bytes stsd =
            full_box("stsd", 0, 0, join({u32(1), box("mp4v", join({fixed, box("esds", {})}))}));
        const auto tracks = read(movie(trak(join({stsd, samples}), "vide")));
        return tracks ? (*tracks)[0].compressor : "error: " + tracks.message();
    };
    struct Case {
        const char* what;
        Bytes field;  // the 32 bytes: a length, then the name
        std::string compressor;
    };
    // The length byte is limited to the 31 bytes that can follow it, so 200 gives 31 letters. An
    // invalid byte becomes the UTF-8 form of U+FFFD. The expected text is split in two because a
    // hex escape would take the b after it as another digit.
    const Case cases[] = {
        {"ours", join({{14}, ascii("Glintora H.264")}), "Glintora H.264"},
        {"none", {}, ""},
        {"a length past the field stops at its end", join({{200}, Bytes(31, 'a')}),
         std::string(31, 'a')},
        {"bytes that are not UTF-8",
         {3, 'a', 0xFF, 'b'},
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(named(c.field), c.compressor) << c.what;
    }
}

TEST(Mp4ReaderTest, AudioCodecsAreNamedFromTheSampleEntry) {
    const Bytes samples = join({stsz(0, 0), stco({})});
    auto stsd = [](const Bytes& entry) { return full_box("stsd", 0, 0, join({u32(1), entry})); };
    // ES_Descriptor (ES_ID 1, `flags` and what they announce), then a
    // DecoderConfigDescriptor with the object type. Sizes in FFmpeg's
    // four-byte form.
    auto esds = [](std::uint8_t object_type, std::uint8_t flags = 0, const Bytes& optional = {}) {
        // The size 0x0D is 13: the object type and the 12 bytes after it.
        const Bytes config = {0x04, 0x80, 0x80, 0x80, 0x0D, object_type, 0x15, 0, 0,
                              0,    0,    0,    0,    0,    0,           0,    0, 0};
        // The optional fields stand between the flags and the configuration, so the reader has to
        // skip them by what the flags announce.
        const Bytes es = join({u16(1), Bytes{flags}, optional, config});
        return full_box(
            "esds", 0, 0,
            join({Bytes{0x03, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(es.size())}, es}));
    };
    auto sound_entry = [](const std::string& type, const Bytes& children,
                          std::uint16_t version = 0) {
        // A version 1 entry has 16 more fixed bytes. A reader that ignored the version would look
        // for child boxes at 28 instead of 44 and miss the esds.
        Bytes fixed(version == 1 ? 44 : 28, 0);
        fixed[9] = static_cast<std::uint8_t>(version);
        // Two channels, so the check below also shows that the count is read whether or not the
        // codec is known.
        fixed[17] = 2;
        return box(type, join({fixed, children}));
    };
    struct Case {
        const char* what;
        Bytes entry;
        const char* codec;
    };
    // For mp4a the entry type is not enough: the object type inside esds tells AAC from MP3. In
    // the case with flags 0xC0, a two-byte dependency and a URL of length 3 come first. Unknown,
    // absent or cut descriptors give an empty name instead of an error, as the track can still be
    // listed.
    const Case cases[] = {
        {"mp4a, MPEG-4 audio", sound_entry("mp4a", esds(0x40)), "AAC"},
        {"mp4a, MPEG-2 AAC LC", sound_entry("mp4a", esds(0x67)), "AAC"},
        {"mp4a, MP3", sound_entry("mp4a", esds(0x6B)), "MP3"},
        {"mp4a with a dependency and a URL first",
         sound_entry("mp4a", esds(0x40, 0xC0, {0, 2, 3, 'a', 'b', 'c'})), "AAC"},
        {"QuickTime sound entry of version 1", sound_entry("mp4a", esds(0x40), 1), "AAC"},
        {"mp4a of an unknown object type", sound_entry("mp4a", esds(0x01)), ""},
        {"mp4a without esds", sound_entry("mp4a", {}), ""},
        {"mp4a with a cut esds", sound_entry("mp4a", full_box("esds", 0, 0, {0x03, 0x80})), ""},
        {"Opus", sound_entry("Opus", {}), "Opus"},
        {"FLAC", sound_entry("fLaC", {}), "FLAC"},
        {"an unknown entry", sound_entry("abcd", {}), ""},
    };
    for (const auto& c : cases) {
        const auto tracks = read(movie(trak(join({stsd(c.entry), samples}))));
        ASSERT_TRUE(tracks) << c.what << ": " << tracks.message();
        EXPECT_EQ((*tracks)[0].audio_codec, c.codec) << c.what;
        EXPECT_EQ((*tracks)[0].channels, 2) << c.what;
    }
}

TEST(Mp4ReaderTest, HandlerNames) {
    const Bytes samples = join({stsz(0, 0), stco({})});
    // The name is passed as raw bytes, so its terminator and encoding are up to each case.
    auto name_of = [&](const Bytes& name) {
        auto tracks = read(movie(trak(samples, "soun", {}, name)));
        return tracks ? (*tracks)[0].name : "error";
    };
    // The name ends at the first zero; the second one is not part of it.
    EXPECT_EQ(name_of({'M', 'i', 'c', 0, 0}), "Mic");
    // Without a zero the name runs to the end of the box, and valid UTF-8 passes unchanged.
    EXPECT_EQ(name_of(ascii("Caf\xC3\xA9")), "Caf\xC3\xA9");
    // Each bad byte is replaced by itself and the text goes on after it. The trailing 0xC3 starts
    // a two-byte character that never comes.
    EXPECT_EQ(name_of({'a', 0xFF, 'b', 0xC3}),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // The bytes have the form of a three-byte character but encode a surrogate, which UTF-8
    // forbids, so each of the three is replaced.
    EXPECT_EQ(name_of({0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    // No handler box at all.
    const Bytes no_hdlr =
        movie(box("trak", box("mdia", join({mdhd(1000), box("minf", box("stbl", samples))}))));
    const auto tracks = read(no_hdlr);
    ASSERT_TRUE(tracks);
    // Four spaces take the place of the missing four-character handler, which matches no known
    // kind.
    EXPECT_EQ((*tracks)[0].handler, "    ");
    EXPECT_EQ((*tracks)[0].kind, Mp4TrackKind::Other);
}

TEST(Mp4ReaderTest, SizesBeyondTheBoundsAreRefusedBeforeAnythingIsAllocated) {
    // A moov of 256 MiB and one byte, in a file of 1 GiB.
    const Bytes huge_moov = join(
        {box("ftyp", ascii("isom")), u32(1), ascii("moov"), u64(kMaxMoovBytes + 17), Bytes(64, 0)});
    // The stored size includes the 16-byte header, hence 17 for one byte too many. The file is
    // larger than the moov claims to be, so the limit is what refuses it and not the check for a
    // truncated box.
    auto tracks = read_sparse(huge_moov, std::uint64_t{1} << 30);
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.message(), "moov box too large (268435473 bytes; at most 256 MiB are read)");

    // 2^23 + 1 samples of one byte each fit a file of 32 MiB.
    const Bytes many = movie(trak(join({stsz(1, kMaxMp4Samples + 1), stco({0})})));
    // At 32 MiB the file is big enough for the samples, so the sample limit has to catch this
    // before the list is allocated. The small moov alone asks for over eight million entries.
    tracks = read_sparse(many, std::uint64_t{1} << 25);
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.message(), "too many samples (more than 8388608 in the file)");

    // A 64-bit chunk offset in a file above 4 GiB is read whole.
    const std::uint64_t far = (std::uint64_t{1} << 33) + 5;
    // The file ends exactly where the sample does, so this also checks the upper bound. Cut to 32
    // bits, the offset would come out as 5.
    tracks = read_sparse(movie(trak(join({stsz(4, 1), table("co64", {{far}}, 8)}))), far + 4);
    ASSERT_TRUE(tracks) << tracks.message();
    EXPECT_EQ(rows((*tracks)[0]), (std::vector<SampleRow>{{far, 4, 0, 1, true}}));
}

// A write stopped short (a full disk) leaves the media data cut off: the
// samples still in the file are read, the rest counted and warned about.
TEST(Mp4ReaderTest, AFileCutShortKeepsTheSamplesWhollyInsideIt) {
    // Two tracks interleaved chunk by chunk in a 1,000-byte mdat declared
    // whole, with the file ending after 450 of its bytes.
    auto file_with = [](const Bytes& first_chunks, const Bytes& second_chunks) {
        // The first track has four samples of 100 bytes, one per chunk; the second has eight of
        // 25, two per chunk. A pair of chunks so takes 150 bytes.
        const Bytes moov_children =
            join({trak(join({stsz(100, 4), table("stts", {{4, 10}}), first_chunks})),
                  trak(join({stsz(25, 8), table("stsc", {{1, 2, 1}}), second_chunks}))});
        return movie(moov_children);
    };
    // Offsets depend on the moov's size, which does not depend on them.
    const std::size_t mdat_at = file_with(stco({0, 0, 0, 0}), stco({0, 0, 0, 0})).size();
    // The media data starts after the 8-byte header of its box.
    const std::uint64_t data = mdat_at + 8;
    std::vector<std::uint64_t> first, second;
    for (std::uint64_t c = 0; c < 4; ++c) {
        // Chunk c of the first track is at 150 * c and that of the second 100 bytes further, so
        // the tracks alternate through the file.
        first.push_back(data + 150 * c);
        second.push_back(data + 150 * c + 100);
    }
    // The box declares 1,000 bytes of payload and 450 follow. That mismatch is what tells a cut
    // file from one with wrong tables.
    Bytes file =
        join({file_with(stco(first), stco(second)), u32(8 + 1000), ascii("mdat"), Bytes(450, 0)});
    const auto tracks = read(file);
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ(tracks->size(), 2u);
    // Chunks at 0, 150, 300 (+100 for the second track) of 450 bytes.
    EXPECT_EQ(rows((*tracks)[0]), (std::vector<SampleRow>{{first[0], 100, 0, 10, true},
                                                          {first[1], 100, 10, 10, true},
                                                          {first[2], 100, 20, 10, true}}));
    // The fourth chunk would start at 450, exactly where the file ends.
    EXPECT_EQ((*tracks)[0].samples_cut_off, 1u);
    // The second track's third chunk runs from 400 to 450 and just fits. The fourth, at 550, is
    // lost with both of its samples.
    EXPECT_EQ((*tracks)[1].samples.size(), 6u);
    EXPECT_EQ((*tracks)[1].samples_cut_off, 2u);
    // The warning adds up the tracks: 1 + 2.
    EXPECT_EQ(cut_short_warning(*tracks), "the file is cut short: its last 3 samples are missing");

    // A whole file: no warning.
    file.resize(file.size() + 550, 0);
    const auto whole = read(file);
    ASSERT_TRUE(whole) << whole.message();
    EXPECT_EQ((*whole)[0].samples.size(), 4u);
    EXPECT_EQ(cut_short_warning(*whole), "");

    // Cut short, but a sample lies beyond even the declared media data, or
    // one inside the file follows a lost one: wrong tables, not a cut.
    first[1] = data + 5000;
    // An offset of 5000 lies past the declared 1,000 bytes, so no cut could explain it.
    EXPECT_EQ(read(join({file_with(stco(first), stco(second)), u32(8 + 1000), ascii("mdat"),
                         Bytes(450, 0)}))
                  .message(),
              "sample data lies outside the file");
    // Restored, so that the second track's table is the one thing wrong in the next case.
    first[1] = data + 150;
    // The second chunk, at 700, is past the cut, but those at 250 and 400 are inside the file. A
    // cut removes the end of a track, so a later sample that is still present means the table is
    // wrong.
    second = {data + 100, data + 700, data + 250, data + 400};
    EXPECT_EQ(read(join({file_with(stco(first), stco(second)), u32(8 + 1000), ascii("mdat"),
                         Bytes(450, 0)}))
                  .message(),
              "sample data lies outside the file");
}

// Counts every byte the reader asks for.
class CountingSource final : public ByteSource {
  public:
    explicit CountingSource(const Bytes& bytes) : inner_(bytes) {}
    Result<std::uint64_t> size() override { return inner_.size(); }
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Counted by the size asked for and before the read, so a failed read counts as well.
        bytes_read += out.size();
        return inner_.read_at(offset, out);
    }
    std::uint64_t bytes_read = 0;

  private:
    MemorySource inner_;
};

TEST(Mp4ReaderTest, MoovAfterMdatIsFoundBySkippingMediaData) {
    // The offsets need not match the media data below, as the reader reports them without reading
    // the samples.
    const Bytes moov_children = trak(join({stsz(0, 2, {3, 4}), stco({40, 43})}));
    const Bytes mdat_payload(1 << 20, 0xAB);
    // A 64-bit mdat size, then moov, then a size-0 box running to the end.
    const Bytes head =
        join({box("ftyp", ascii("isom")), u32(1), ascii("mdat"), u64(mdat_payload.size() + 16)});
    // This moov has no mvhd, and the reader accepts it.
    const Bytes moov = box("moov", moov_children);
    // A box size of 0 means that the box runs to the end of the file. It comes after the moov and
    // must not disturb what was found.
    const Bytes file = join({head, mdat_payload, moov, u32(0), ascii("free"), Bytes(100, 0)});
    CountingSource source(file);
    auto tracks = read_mp4(source);
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ((*tracks)[0].samples.size(), 2u);
    EXPECT_EQ((*tracks)[0].samples[1].offset, 43u);
    // Room for three headers of up to 16 bytes, for ftyp, mdat and moov, and for the moov itself.
    // Reading the 1 MiB of media data would go far beyond it.
    EXPECT_LE(source.bytes_read, 3 * 16 + moov.size());
}

TEST(Mp4ReaderTest, ReadsFilesAndReportsMissingOnes) {
    test::TempDir dir;
    // One sample of 5 bytes at offset 0, which is inside the file and therefore accepted.
    const Bytes file = movie(trak(join({stsz(0, 1, {5}), stco({0})})));
    test::write_file(dir / "clip.mp4", std::string(file.begin(), file.end()));
    // The overload that takes a path opens the file itself; the other tests hand over a source.
    auto tracks = read_mp4(dir / "clip.mp4");
    ASSERT_TRUE(tracks) << tracks.message();
    EXPECT_EQ((*tracks)[0].samples.size(), 1u);
    auto missing = read_mp4(dir / "missing.mp4");
    ASSERT_FALSE(missing);
    // Only the part with the system's error number is checked, as the wording around it can differ
    // between systems.
    EXPECT_THAT(missing.message(), ::testing::HasSubstr("(os error "));
}

}  // namespace
}  // namespace glintora
