#include "media/demux.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/big_endian.h"
#include "media/aac_config.h"

namespace glintora {
namespace {

// __int128 is a compiler extension, and __extension__ keeps pedantic builds quiet about it. The
// edit offset needs it because a 64-bit duration times 10,000,000 can exceed 64 bits.
__extension__ typedef __int128 Int128;

using Bytes = std::span<const std::uint8_t>;

const Error kNoMoov{"not an MP4 file (no moov)"};
// An MP4 file whose media data came but whose index (the moov, written last
// by most programs) did not: a copy or a write that stopped early.
const Error kCutBeforeIndex{"the file is damaged (cut short before its index)"};
const Error kTruncated{"truncated box"};
const Error kFragmented{"fragmented MP4 files (movie fragments) are not supported"};
const Error kOutsideFile{"sample data lies outside the file"};

// Top-level boxes looked at after the moov to tell a file cut short.
constexpr int kMaxBoxesAfterMoov = 1024;
// Stands in for the end of a cut box whose start plus declared size would not fit in 64 bits.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// The file's length and, when it was cut short inside a top-level box (one
// whose declared end lies past the end of the file, as a write stopped by a
// full disk leaves the media data), that box's declared extent.
struct FileExtent {
    std::uint64_t size = 0;
    std::uint64_t cut_box_start = 0;
    std::uint64_t cut_box_end = 0;  // above `size` only for a file cut short

    bool holds(std::uint64_t offset, std::uint32_t bytes) const {
        // Subtracting from the size avoids offset + bytes, which could wrap for a 64-bit offset.
        // With size 100, 10 bytes at 90 fit (90 <= 90) and 11 do not (90 > 89).
        return bytes <= size && offset <= size - bytes;
    }
    // A range outside the file that the cut box would have held: data lost
    // with the cut, not a wrong offset or size.
    bool lost_in_cut(std::uint64_t offset, std::uint32_t bytes) const {
        // Meant for ranges that holds() has refused, since it does not test for that itself. With
        // a file of 1000 bytes and a cut box from 600 to 5000, 50 bytes at 990 count as lost, but
        // 50 bytes at 4990 would pass the box's end and do not. Without a cut, cut_box_end is 0
        // and the first test fails.
        return cut_box_end > size && offset >= cut_box_start && offset <= cut_box_end &&
               bytes <= cut_box_end - offset;
    }
};

// Both members are views into the container's bytes, so a Box must not outlive the buffer it was
// cut from.
struct Box {
    std::string_view type;
    Bytes payload;
};

// Child boxes of a container; a child whose header or size does not fit
// ends the list.
class BoxIterator {
  public:
    explicit BoxIterator(Bytes container) : data_(container) {}

    std::optional<Box> next() {
        // pos_ stays at or below the container's size, so this cannot wrap.
        const std::size_t remaining = data_.size() - pos_;
        if (remaining < 8) {
            return std::nullopt;
        }
        const std::uint8_t* p = data_.data() + pos_;
        std::uint64_t size = be::read32(p);
        std::size_t header = 8;
        // A 32-bit size of 1 means the real size follows the type as 64 bits, which makes the
        // header 16 bytes; 0 means the box runs to the end of its container.
        if (size == 1) {
            if (remaining < 16) {
                return std::nullopt;
            }
            size = be::read64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = remaining;
        }
        // Refusing sizes below the header guarantees that pos_ moves on by at least 8 bytes per
        // box, so loops over next() end. The upper bound also makes the casts to size_t below
        // lossless. Moving pos_ to the end makes later calls return nothing as well.
        if (size < header || size > remaining) {
            pos_ = data_.size();
            return std::nullopt;
        }
        Box box{std::string_view(reinterpret_cast<const char*>(p + 4), 4),
                data_.subspan(pos_ + header, static_cast<std::size_t>(size) - header)};
        pos_ += static_cast<std::size_t>(size);
        return box;
    }

  private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// Gives the first child of that type, so later duplicates are ignored. A malformed child ends the
// search, which hides whatever follows it.
std::optional<Bytes> find_child(Bytes container, std::string_view type) {
    BoxIterator it(container);
    while (auto box = it.next()) {
        if (box->type == type) {
            return box->payload;
        }
    }
    return std::nullopt;
}

// Bounds-checked reads of a full box's payload.
class TableReader {
  public:
    explicit TableReader(Bytes data) : data_(data) {}
    bool has(std::size_t offset, std::size_t bytes) const {
        return offset <= data_.size() && bytes <= data_.size() - offset;
    }
    // These two reads do no check of their own: the caller must first prove the range with has()
    // or table_count().
    std::uint32_t u32(std::size_t offset) const { return be::read32(data_.data() + offset); }
    std::uint64_t u64(std::size_t offset) const { return be::read64(data_.data() + offset); }
    std::size_t size() const { return data_.size(); }

  private:
    Bytes data_;
};

// Entry tables with a 4-byte count after version and flags; the entries
// must fit in the box.
Result<std::uint32_t> table_count(const TableReader& t, std::size_t entry_size,
                                  std::size_t first_entry = 8) {
    if (!t.has(0, first_entry)) {
        return kTruncated;
    }
    // The count is the four bytes just before the first entry.
    const std::uint32_t count = t.u32(first_entry - 4);
    // Dividing the space keeps count * entry_size from overflowing. A 32-byte box with 8-byte
    // entries has room for (32 - 8) / 8 = 3, so a count of 4 is refused; spare bytes at the end
    // are accepted. Callers then index entries below the count without further checks.
    if ((t.size() - first_entry) / entry_size < count) {
        return kTruncated;
    }
    return count;
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t length = 0;
        // The smallest code point that needs this sequence length. It exposes overlong forms: C0
        // 80 decodes to 0, which is below 0x80, and is replaced.
        std::uint32_t min = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, min = 0x80, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, min = 0x800, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, cp = b & 0x07;
        }
        // The length is still 0 for a stray continuation byte or a lead byte of F8 and above. The
        // room check comes first so that the loop cannot read past the end.
        bool valid = length > 0 && bytes.size() - i >= length;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Besides overlong forms, this refuses values above the Unicode range and the UTF-16
        // surrogates.
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
            i += length;
        } else {
            // Skips one byte, not the presumed length, so that a valid character right after a
            // broken lead byte survives. A text ending in E2 82 therefore yields two replacement
            // characters.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A missing or short mvhd falls back to 1000 units per second instead of failing the file. The
// result is at least 1 because read_edit_offset divides by it.
std::uint32_t movie_timescale(Bytes moov) {
    const auto mvhd = find_child(moov, "mvhd");
    if (!mvhd || mvhd->empty()) {
        return 1000;
    }
    // Version 1 stores the two times before the timescale as 64 bits: 4 + 8 + 8 = 20, against 4 +
    // 4 + 4 = 12.
    const std::size_t at = (*mvhd)[0] == 1 ? 20 : 12;
    const TableReader t(*mvhd);
    if (!t.has(at, 4)) {
        return 1000;
    }
    return std::max<std::uint32_t>(t.u32(at), 1);
}

// An empty first edit delays the track (`offset_hns`); the first edit that
// presents media says where in the media presentation starts
// (`media_start`). Later edits (jumps, repeats) are not followed.
Status read_edit_offset(Bytes trak, std::uint32_t movie_scale, Mp4Track& track) {
    const auto edts = find_child(trak, "edts");
    const auto elst = edts ? find_child(*edts, "elst") : std::nullopt;
    if (!elst) {
        // Without an edit list the track keeps its defaults: no delay, and presentation from media
        // time 0.
        return {};
    }
    const TableReader t(*elst);
    if (!t.has(0, 8)) {
        return kTruncated;
    }
    const bool v1 = (*elst)[0] == 1;
    const std::size_t entry_size = v1 ? 20 : 12;
    const std::uint32_t entries = t.u32(4);
    // Two entries are enough: an empty edit and the media edit behind it. The second pass is
    // reached only when the first entry was empty.
    for (std::uint32_t i = 0; i < entries && i < 2; ++i) {
        const std::size_t at = 8 + entry_size * i;
        // Asks for the duration and media time but not the rate field behind them, which is not
        // read.
        if (!t.has(at, v1 ? 16 : 8)) {
            if (i > 0) {
                break;  // the start is known; what follows is not used
            }
            return kTruncated;
        }
        const std::uint64_t duration = v1 ? t.u64(at) : t.u32(at);
        // The 32-bit value has to become signed before it is widened. Otherwise 0xFFFFFFFF would
        // turn into 4294967295 and the test for -1 below would miss an empty edit.
        const std::int64_t media_time = v1 ? static_cast<std::int64_t>(t.u64(at + 8))
                                           : static_cast<std::int32_t>(t.u32(at + 4));
        if (media_time == -1) {
            if (i > 0) {
                break;  // a pause after the start: not followed
            }
            // The edit's duration counts in the movie timescale, not the track's: 500 units at
            // 1000 per second give 5,000,000 hns, half a second. Results beyond 64 bits are
            // clamped below.
            const Int128 hns = Int128{duration} * 10'000'000 / movie_scale;
            track.offset_hns = hns > std::numeric_limits<std::int64_t>::max()
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(hns);
            continue;
        }
        // Other negative media times are invalid: presentation starts at 0.
        track.media_start = std::max<std::int64_t>(media_time, 0);
        break;
    }
    return {};
}

std::optional<Box> first_sample_entry(Bytes stbl) {
    const auto stsd = find_child(stbl, "stsd");
    if (!stsd || stsd->size() < 8) {
        return std::nullopt;
    }
    // Skips version, flags and the entry count. The count is not consulted, because next() yields
    // nothing when no whole entry is there; further entries are ignored.
    return BoxIterator(stsd->subspan(8)).next();
}

// An esds box's decoder configuration: its objectTypeIndication and the
// decoder specific info (for AAC, the AudioSpecificConfig; empty when the
// box has none).
struct EsdsConfig {
    std::uint8_t object_type = 0;
    Bytes specific;
};

std::optional<EsdsConfig> esds_config(Bytes esds) {
    std::size_t at = 4;  // version and flags
    // A descriptor's tag, then its size in up to four 7-bit bytes.
    std::size_t size = 0;
    auto enter = [&](std::uint8_t tag) {
        if (at >= esds.size() || esds[at] != tag) {
            return false;
        }
        ++at;
        size = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= esds.size()) {
                return false;
            }
            const std::uint8_t byte = esds[at++];
            size = (size << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        return true;
    };
    if (!enter(0x03) || esds.size() - at < 3) {  // ES_Descriptor
        return std::nullopt;
    }
    const std::uint8_t flags = esds[at + 2];
    at += 3;
    if ((flags & 0x80) != 0) {  // streamDependenceFlag
        at += 2;
    }
    if ((flags & 0x40) != 0) {  // URL_Flag
        if (at >= esds.size()) {
            return std::nullopt;
        }
        at += 1 + std::size_t{esds[at]};
    }
    if ((flags & 0x20) != 0) {  // OCRstreamFlag
        at += 2;
    }
    if (!enter(0x04) || at >= esds.size()) {  // DecoderConfigDescriptor
        return std::nullopt;
    }
    EsdsConfig config;
    config.object_type = esds[at];
    // Type, stream type and buffer size, two bitrates; then the specific info.
    at += 13;
    if (at < esds.size() && enter(0x05)) {
        config.specific = esds.subspan(at, std::min(size, esds.size() - at));
    }
    return config;
}

std::optional<EsdsConfig> mp4a_config(Bytes entry) {
    // Sound sample entries of version 1 and 2 (QuickTime) are longer.
    std::size_t children = 28;
    if (entry.size() >= 10) {
        const std::uint16_t version = be::read16(&entry[8]);
        children += version == 1 ? 16 : version == 2 ? 36 : 0;
    }
    if (entry.size() < children) {
        return std::nullopt;
    }
    const auto esds = find_child(entry.subspan(children), "esds");
    return esds ? esds_config(*esds) : std::nullopt;
}

std::string mp4a_codec(Bytes entry) {
    const auto config = mp4a_config(entry);
    if (!config) {
        return {};
    }
    switch (config->object_type) {
        case 0x40:  // MPEG-4 audio
        case 0x66:  // MPEG-2 AAC, three profiles
        case 0x67:
        case 0x68:
            return "AAC";
        case 0x69:
        case 0x6B:
            return "MP3";
        case 0xA5:
            return "AC-3";
        case 0xA6:
            return "E-AC-3";
        case 0xAD:
            return "Opus";
        case 0xDD:
            return "Vorbis";
        default:
            return {};
    }
}

// An mp4a entry does not name its codec, so that one is looked up inside its esds box. The other
// types map straight to a display name, with an exact, case-sensitive match.
std::string audio_codec(const Box& entry) {
    if (entry.type == "mp4a") {
        return mp4a_codec(entry.payload);
    }
    static constexpr std::pair<std::string_view, std::string_view> kEntryCodecs[] = {
        {"Opus", "Opus"}, {"fLaC", "FLAC"}, {"ac-3", "AC-3"}, {"ec-3", "E-AC-3"},
        {"alac", "ALAC"}, {".mp3", "MP3"},  {"ipcm", "PCM"},  {"fpcm", "PCM"},
        {"lpcm", "PCM"},  {"sowt", "PCM"},  {"twos", "PCM"},
    };
    for (const auto& [type, name] : kEntryCodecs) {
        if (entry.type == type) {
            return std::string(name);
        }
    }
    return {};
}

void read_kind(Bytes stbl, Mp4Track& track) {
    if (track.handler == "soun") {
        track.kind = Mp4TrackKind::Audio;
        const auto entry = first_sample_entry(stbl);
        track.channels = entry && entry->payload.size() > 17 ? be::read16(&entry->payload[16]) : 2;
        if (entry) {
            track.audio_codec = audio_codec(*entry);
            // AAC says its channel layout in its own configuration; the
            // sample entry's count (2 from many writers) only stands in
            // where that has none.
            if (track.audio_codec == "AAC") {
                if (const auto esds = mp4a_config(entry->payload)) {
                    track.config.assign(esds->specific.begin(), esds->specific.end());
                    const auto aac = parse_aac_config(track.config);
                    if (aac && aac->channels != 0) {
                        track.channels = aac->channels;
                    }
                }
            }
            // 16.16 fixed point in version 0 and 1 entries; version 2
            // (QuickTime) keeps a placeholder there.
            const std::uint16_t version =
                entry->payload.size() >= 10 ? be::read16(&entry->payload[8]) : 0;
            if (version < 2 && entry->payload.size() >= 28) {
                track.sample_rate = be::read32(&entry->payload[24]) >> 16;
            }
        }
        return;
    }
    if (track.handler != "vide") {
        track.kind = Mp4TrackKind::Other;
        return;
    }
    track.kind = Mp4TrackKind::UnsupportedVideo;
    const auto entry = first_sample_entry(stbl);
    if (!entry || entry->payload.size() < 78) {
        return;
    }
    // A length byte, then up to 31 bytes of name.
    const Bytes compressor = entry->payload.subspan(42, 32);
    track.compressor = lossy_utf8(compressor.subspan(1, std::min<std::size_t>(compressor[0], 31)));
    std::string_view config_type;
    if (entry->type == "avc1" || entry->type == "avc3") {
        track.codec = VideoCodec::H264;
        config_type = "avcC";
    } else if (entry->type == "hvc1" || entry->type == "hev1") {
        track.codec = VideoCodec::Hevc;
        config_type = "hvcC";
    } else if (entry->type == "av01") {
        track.codec = VideoCodec::Av1;
        config_type = "av1C";
    } else {
        return;
    }
    const auto config = find_child(entry->payload.subspan(78), config_type);
    if (!config) {
        return;
    }
    track.kind = Mp4TrackKind::Video;
    track.width = be::read16(&entry->payload[24]);
    track.height = be::read16(&entry->payload[26]);
    track.config.assign(config->begin(), config->end());
}

// Checks the tables first, then walks the chunks in table order and gives each sample the next
// size, duration, composition offset and sync flag. The two next_ helpers keep their place in
// run-length tables, so they must be called once per sample, in order, even for samples lost in a
// cut. After an error the track may be partly filled, and read_track drops it.
Status read_samples(Bytes stbl, const FileExtent& file, std::uint64_t& sample_budget,
                    Mp4Track& track) {
    const auto stsz = find_child(stbl, "stsz");
    if (!stsz) {
        return Error{"no stsz"};
    }
    const TableReader sizes(*stsz);
    if (!sizes.has(0, 12)) {
        return kTruncated;
    }
    // A nonzero value is the size of every sample, and the per-sample sizes are then not read.
    const std::uint32_t fixed_size = sizes.u32(4);
    const std::uint32_t count = sizes.u32(8);
    if (fixed_size == 0) {
        if ((sizes.size() - 12) / 4 < count) {
            return kTruncated;
        }
    } else if (std::uint64_t{count} * fixed_size > file.size) {
        // Samples of a fixed size take room in the file; a count beyond it
        // is hostile and would only exhaust memory.
        return Error{"sample table larger than the file"};
    }
    // Checked before the per-sample allocations below. The budget is what earlier tracks left
    // over, so many moderate tracks cannot add up to more than the file's limit.
    if (count > sample_budget) {
        return Error{"too many samples (more than " + std::to_string(kMaxMp4Samples) +
                     " in the file)"};
    }
    sample_budget -= count;
    auto sample_size = [&](std::uint32_t i) {
        return fixed_size ? fixed_size : sizes.u32(12 + 4 * std::size_t{i});
    };

    // Durations: (count, delta) runs; missing ones repeat the last delta.
    std::optional<TableReader> stts;
    std::uint32_t stts_entries = 0;
    if (const auto box = find_child(stbl, "stts")) {
        stts.emplace(*box);
        auto entries = table_count(*stts, 8);
        if (!entries) {
            return entries.error();
        }
        stts_entries = *entries;
    }

    // Composition offsets: (count, offset) runs. Version 1 declares them
    // signed; version 0 writers put negative ones there too, so both are
    // read as signed. Samples past the table get none.
    std::optional<TableReader> ctts;
    std::uint32_t ctts_entries = 0;
    if (const auto box = find_child(stbl, "ctts")) {
        ctts.emplace(*box);
        auto entries = table_count(*ctts, 8);
        if (!entries) {
            return entries.error();
        }
        ctts_entries = *entries;
    }
    std::uint32_t ctts_index = 0;
    std::uint32_t ctts_left = 0;
    std::int32_t composition_offset = 0;
    auto next_composition_offset = [&]() -> std::int32_t {
        // A loop, not a single test, so that runs with a count of 0 are passed over. Runs (2,
        // 100), (0, 5), (1, -50) give 100, 100, -50 and then 0 for the samples that follow.
        while (ctts_left == 0 && ctts_index < ctts_entries) {
            ctts_left = ctts->u32(8 + 8 * std::size_t{ctts_index});
            composition_offset =
                static_cast<std::int32_t>(ctts->u32(12 + 8 * std::size_t{ctts_index}));
            ++ctts_index;
        }
        if (ctts_left == 0) {
            return 0;
        }
        --ctts_left;
        return composition_offset;
    };

    // Stays empty without an stss box, which means that every sample is a sync sample. An stss box
    // with no entries is different: it marks none of them.
    std::vector<std::uint8_t> sync;
    if (const auto box = find_child(stbl, "stss")) {
        const TableReader stss(*box);
        auto entries = table_count(stss, 4);
        if (!entries) {
            return entries.error();
        }
        sync.assign(count, 0);
        for (std::uint32_t i = 0; i < *entries; ++i) {
            const std::uint32_t k = stss.u32(8 + 4 * std::size_t{i});
            // Sample numbers start at 1. Numbers outside the track are ignored, and a repeated one
            // sets the same flag again.
            if (k >= 1 && k <= count) {
                sync[k - 1] = 1;
            }
        }
    }

    std::optional<TableReader> chunks;
    std::uint32_t chunk_count = 0;
    bool wide_offsets = false;
    // The 64-bit table wins when a track has both.
    if (const auto box = find_child(stbl, "co64")) {
        chunks.emplace(*box);
        wide_offsets = true;
    } else if (const auto box32 = find_child(stbl, "stco")) {
        chunks.emplace(*box32);
    }
    if (chunks) {
        auto entries = table_count(*chunks, wide_offsets ? 8 : 4);
        if (!entries) {
            return entries.error();
        }
        chunk_count = *entries;
    }
    if (count > 0 && chunk_count == 0) {
        // Without chunk offsets the samples are nowhere: the table is damaged.
        return Error{"no chunk offsets (stco or co64) for the track's " + std::to_string(count) +
                     " samples"};
    }

    // Samples per chunk: the last stsc entry (in table order) whose first
    // chunk is not beyond the chunk. Sorting once keeps hostile tables linear.
    struct Run {
        std::uint32_t first_chunk;
        std::uint32_t samples;
        std::size_t index;
    };
    std::vector<Run> runs;
    if (const auto box = find_child(stbl, "stsc")) {
        const TableReader stsc(*box);
        auto entries = table_count(stsc, 12);
        if (!entries) {
            return entries.error();
        }
        // The count was checked against the box's size, so this reserves no more than the loaded
        // moov can justify.
        runs.reserve(*entries);
        for (std::uint32_t i = 0; i < *entries; ++i) {
            runs.push_back(
                {stsc.u32(8 + 12 * std::size_t{i}), stsc.u32(12 + 12 * std::size_t{i}), i});
        }
        std::stable_sort(runs.begin(), runs.end(),
                         [](const Run& a, const Run& b) { return a.first_chunk < b.first_chunk; });
    } else {
        // Without an stsc box each chunk holds one sample.
        runs.push_back({1, 1, 0});
    }

    // The cap limits what a declared count can claim up front; longer tracks grow the vector as
    // samples prove valid.
    track.samples.reserve(std::min<std::size_t>(count, std::size_t{1} << 20));
    std::uint32_t stts_index = 0;
    std::uint32_t stts_left = 0;
    std::uint32_t delta = 1;
    // Runs (2, 1000), (1, 500) give five samples the durations 1000, 1000, 500, 500, 500. Without
    // an stts table the initial delta of 1 applies throughout.
    auto next_duration = [&]() {
        while (stts_left == 0 && stts_index < stts_entries) {
            stts_left = stts->u32(8 + 8 * std::size_t{stts_index});
            delta = stts->u32(12 + 8 * std::size_t{stts_index});
            ++stts_index;
        }
        if (stts_left > 0) {
            --stts_left;
        }
        return delta;  // past the table: the last delta again
    };

    std::size_t run = 0;
    std::optional<std::size_t> best;  // qualifying run with the highest table index
    std::uint64_t time = 0;
    std::uint32_t produced = 0;
    for (std::uint32_t c = 0; c < chunk_count && produced < count; ++c) {
        const std::uint64_t chunk_number = std::uint64_t{c} + 1;
        // `run` only moves forward, since chunk numbers rise and the runs are sorted by first
        // chunk. With entries (1, 10) and (3, 4), chunks 1 and 2 hold 10 samples and later ones 4.
        // Comparing table indexes lets a later entry override an earlier one, even if its first
        // chunk is lower.
        while (run < runs.size() && runs[run].first_chunk <= chunk_number) {
            if (!best || runs[run].index > runs[*best].index) {
                best = run;
            }
            ++run;
        }
        // Chunks before the first run's start count as holding one sample.
        const std::uint32_t per_chunk = best ? runs[*best].samples : 1;
        std::uint64_t offset = wide_offsets ? chunks->u64(8 + 8 * std::size_t{c})
                                            : chunks->u32(8 + 4 * std::size_t{c});
        // Samples lie back to back within a chunk, so the chunk's offset is the only position
        // stored. The last chunk may declare more samples than the track has left.
        for (std::uint32_t s = 0; s < per_chunk && produced < count; ++s) {
            Mp4Sample sample;
            sample.offset = offset;
            sample.size = sample_size(produced);
            sample.duration = next_duration();
            sample.time = time;
            sample.composition_offset = next_composition_offset();
            sample.sync = sync.empty() || sync[produced] != 0;
            if (file.holds(sample.offset, sample.size)) {
                if (track.samples_cut_off > 0) {
                    return kOutsideFile;  // data after a lost stretch: not a cut
                }
                track.samples.push_back(sample);
            } else if (file.lost_in_cut(sample.offset, sample.size)) {
                ++track.samples_cut_off;
            } else {
                return kOutsideFile;
            }
            // Cannot wrap: the sample ends inside the file or the cut box.
            offset += sample.size;
            // Decode time is the sum of the durations before a sample. It advances for lost
            // samples too, in step with `produced`, which indexes the sizes and sync flags.
            time += sample.duration;
            ++produced;
        }
    }
    // The chunk table ran out before the declared number of samples was reached.
    if (produced < count) {
        return Error{"the chunks hold " + std::to_string(produced) + " of the track's " +
                     std::to_string(count) + " samples"};
    }
    return {};
}

// The quarter turn the track header's matrix asks players to show the
// picture with (clockwise); 0 for any other matrix (mirrors, shears,
// scaling are not followed).
std::uint16_t display_rotation(Bytes trak) {
    const auto tkhd = find_child(trak, "tkhd");
    if (!tkhd || tkhd->empty()) {
        return 0;
    }
    const std::size_t at = (*tkhd)[0] == 1 ? 52 : 40;  // after the times, id and volume
    if (tkhd->size() < at + 36) {
        return 0;
    }
    const auto value = [&](std::size_t index) {
        return static_cast<std::int32_t>(be::read32(&(*tkhd)[at + 4 * index]));
    };
    constexpr std::int32_t kOne = 0x10000;  // 16.16
    const std::int32_t a = value(0), b = value(1), c = value(3), d = value(4);
    if (a == 0 && b == kOne && c == -kOne && d == 0) {
        return 90;
    }
    if (a == -kOne && b == 0 && c == 0 && d == -kOne) {
        return 180;
    }
    if (a == 0 && b == -kOne && c == kOne && d == 0) {
        return 270;
    }
    return 0;
}

Result<Mp4Track> read_track(Bytes trak, std::uint32_t movie_scale, const FileExtent& file,
                            std::uint64_t& sample_budget) {
    Mp4Track track;
    track.handler = "    ";
    const auto mdia = find_child(trak, "mdia");
    if (!mdia) {
        return Error{"trak without mdia"};
    }
    const auto mdhd = find_child(*mdia, "mdhd");
    if (!mdhd) {
        return Error{"no mdhd"};
    }
    {
        const TableReader t(*mdhd);
        if (!t.has(0, 1)) {
            return kTruncated;
        }
        const std::size_t at = (*mdhd)[0] == 1 ? 20 : 12;
        if (!t.has(at, 4)) {
            return kTruncated;
        }
        track.timescale = t.u32(at);
    }
    if (const auto hdlr = find_child(*mdia, "hdlr")) {
        if (hdlr->size() >= 12) {
            track.handler.assign(reinterpret_cast<const char*>(hdlr->data() + 8), 4);
        }
        if (hdlr->size() > 24) {
            Bytes name = hdlr->subspan(24);
            while (!name.empty() && name.back() == 0) {
                name = name.first(name.size() - 1);
            }
            track.name = lossy_utf8(name);
        }
    }
    if (auto edit = read_edit_offset(trak, movie_scale, track); !edit) {
        return edit.error();
    }
    const auto minf = find_child(*mdia, "minf");
    const auto stbl = minf ? find_child(*minf, "stbl") : std::nullopt;
    if (!stbl) {
        return Error{"no stbl"};
    }
    read_kind(*stbl, track);
    if (track.kind == Mp4TrackKind::Video) {
        track.rotation = display_rotation(trak);
    }
    if (auto samples = read_samples(*stbl, file, sample_budget, track); !samples) {
        return samples.error();
    }
    return track;
}

struct TopBox {
    // A copy of the type, because the bytes it is read from are local to read_top_header. type()
    // is a view into this object and must not outlive it.
    std::array<char, 4> type_bytes{};
    std::uint64_t size = 0;  // the whole box; size 0 already resolved
    std::uint64_t header = 8;
    std::string_view type() const { return {type_bytes.data(), type_bytes.size()}; }
};

// The header of the top-level box at `p` (p < file_size); nothing when the
// file ends inside it.
Result<std::optional<TopBox>> read_top_header(ByteSource& source, std::uint64_t p,
                                              std::uint64_t file_size) {
    // An empty result means that the file ends here, while an error means that reading failed;
    // callers treat the two differently.
    if (file_size - p < 8) {
        return std::optional<TopBox>();
    }
    std::array<std::uint8_t, 16> bytes{};
    if (auto read = source.read_at(p, std::span(bytes).first(8)); !read) {
        return read.error();
    }
    TopBox box;
    std::memcpy(box.type_bytes.data(), bytes.data() + 4, 4);
    box.size = be::read32(bytes.data());
    if (box.size == 1) {
        if (file_size - p < 16) {
            return std::optional<TopBox>();
        }
        if (auto read = source.read_at(p + 8, std::span(bytes).subspan(8, 8)); !read) {
            return read.error();
        }
        box.size = be::read64(bytes.data() + 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = file_size - p;
    }
    // The size is returned unchecked: it may be below the header or reach past the file, and both
    // callers test for that.
    return std::optional<TopBox>(box);
}

// Walks the top-level boxes after the moov (which ends at `p`) to find one
// that runs past the end of the file.
Result<FileExtent> file_extent(ByteSource& source, std::uint64_t p, std::uint64_t file_size) {
    // Sets the size alone. The cut fields stay 0, which lost_in_cut() reads as no cut.
    FileExtent extent{file_size};
    for (int n = 0; n < kMaxBoxesAfterMoov && p < file_size; ++n) {
        auto header = read_top_header(source, p, file_size);
        if (!header) {
            return header.error();
        }
        // The moov is already loaded by now, so a bad or partial header behind it ends the walk
        // without failing the file.
        if (!*header || (*header)->size < (*header)->header) {
            break;
        }
        const std::uint64_t size = (*header)->size;
        if (size > file_size - p) {
            extent.cut_box_start = p;
            // In a file of 1000 bytes, a box at 600 that declares 4400 gives an end of 5000. The
            // sum is formed only if it fits in 64 bits.
            extent.cut_box_end = size > kNoEnd - p ? kNoEnd : p + size;
            break;
        }
        p += size;
    }
    return extent;
}

}  // namespace

const char* track_kind_name(Mp4TrackKind kind) {
    switch (kind) {
        case Mp4TrackKind::Video:
            return "video";
        case Mp4TrackKind::UnsupportedVideo:
            return "unsupported-video";
        case Mp4TrackKind::Audio:
            return "audio";
        case Mp4TrackKind::Other:
            break;
    }
    return "other";
}

// The source can be closed on return because the tracks keep offsets into the file, not a handle
// to it.
Result<std::vector<Mp4Track>> read_mp4(const std::filesystem::path& path) {
    auto source = FileSource::open(path);
    if (!source) {
        return source.error();
    }
    return read_mp4(*source);
}

std::string cut_short_warning(const std::vector<Mp4Track>& tracks) {
    std::uint64_t cut_off = 0;
    for (const auto& track : tracks) {
        // Adds up all tracks, so the number in the message mixes video and audio samples.
        cut_off += track.samples_cut_off;
    }
    if (cut_off == 0) {
        return {};
    }
    return "the file is cut short: its last " + std::to_string(cut_off) +
           (cut_off == 1 ? " sample is" : " samples are") + " missing";
}

Result<std::vector<Mp4Track>> read_mp4(ByteSource& source) {
    auto size_result = source.size();
    if (!size_result) {
        return size_result.error();
    }
    const std::uint64_t file_size = *size_result;
    if (file_size < 8) {
        return kNoMoov;
    }
    std::vector<std::uint8_t> moov;
    std::uint64_t p = 0;
    bool starts_as_mp4 = false;
    bool media_data_seen = false;
    const auto no_moov = [&] {
        return starts_as_mp4 && media_data_seen ? kCutBeforeIndex : kNoMoov;
    };
    while (true) {
        auto header = read_top_header(source, p, file_size);
        if (!header) {
            return header.error();
        }
        if (!*header) {
            return no_moov();
        }
        const TopBox& box = **header;
        if (box.size < box.header) {
            return Error{"bad box size"};
        }
        if (box.type() == "moov") {
            if (box.size > file_size - p) {
                return kTruncated;  // cut short: never allocate what the file cannot hold
            }
            if (box.size - box.header > kMaxMoovBytes) {
                return Error{"moov box too large (" + std::to_string(box.size) +
                             " bytes; at most 256 MiB are read)"};
            }
            moov.resize(static_cast<std::size_t>(box.size - box.header));
            if (auto read = source.read_at(p + box.header, moov); !read) {
                return read.error();
            }
            p += box.size;
            break;
        }
        if (box.type() == "moof") {
            return kFragmented;
        }
        if (p == 0 && box.type() == "ftyp") {
            starts_as_mp4 = true;
        }
        if (box.type() == "mdat") {
            media_data_seen = true;
        }
        if (box.size > file_size - p || file_size - p - box.size < 8) {
            return no_moov();
        }
        p += box.size;
    }

    const Bytes moov_bytes(moov);
    if (find_child(moov_bytes, "mvex")) {
        // The samples are in fragments after the moov, which this reader
        // does not follow: the tracks would look empty or short.
        return kFragmented;
    }
    auto extent = file_extent(source, p, file_size);
    if (!extent) {
        return extent.error();
    }
    const std::uint32_t movie_scale = movie_timescale(moov_bytes);
    std::uint64_t sample_budget = kMaxMp4Samples;
    std::vector<Mp4Track> tracks;
    BoxIterator it(moov_bytes);
    while (auto box = it.next()) {
        if (box->type != "trak") {
            continue;
        }
        auto track = read_track(box->payload, movie_scale, *extent, sample_budget);
        if (!track) {
            return track.error();
        }
        tracks.push_back(std::move(track).value());
    }
    return tracks;
}

}  // namespace glintora
