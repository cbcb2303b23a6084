/*
 * Encodes replay segments and reads them back: a checksummed header, then records made of a
 * 24-byte head and its payload. The encoders and the parsers share one big-endian layout, so a
 * changed field has to be changed on both sides. parse_segment() walks a segment held in memory,
 * while SegmentFileReader walks a file with next() and fetches packets later by the offsets such a
 * walk filled in. Either walk ends at the first record that fails the checks made on it. A reader
 * keeps its file position and buffer without a lock, so calls on one reader must not overlap.
 */
#include "saving/replay_segment.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/big_endian.h"
#include "base/crc32c.h"
#include "base/unicode_text.h"

namespace glintora {
namespace {

constexpr std::uint8_t kMagic[4] = {'G', 'L', 'R', 'P'};
// 2: the checks became CRC-32C. Segments of version 1 are refused like any
// unknown version: the replay from before the crash is then not offered.
constexpr std::uint16_t kVersion = 2;
// Comes to 52 bytes: magic at 0, version 4, header length 6, codec 8, track count 9, zeros 10,
// four 32-bit values from 12 and three 64-bit values from 28. The track names start at 52; the
// fixed offsets in parse_segment_header() depend on this order.
constexpr std::size_t kFixedHeaderSize = 4 + 2 + 2 + 1 + 1 + 2 + 4 * 4 + 8 * 3;
// A header with the full 32 tracks and 255-byte names takes 52 + 32 * 256 + 4 = 8,248 bytes, so a
// block of this size holds any header the parser accepts.
constexpr std::size_t kMaxHeaderSize = 16 * 1024;
// The other seven bits must be zero: parse_record_head() refuses a head that sets one of them.
constexpr std::uint8_t kKeyframeFlag = 1;
// Small: a record head is read alone when a large payload follows it, so a
// scan of the heads does not read the payloads it skips.
constexpr std::size_t kReadBuffer = 4 * 1024;
// The read-ahead of read_packet_in_order(): about fifty pictures at a high
// bitrate per system call.
constexpr std::size_t kReadWindow = 2 * 1024 * 1024;

void append_i64(std::vector<std::uint8_t>& out, std::int64_t v) {
    be::append64(out, static_cast<std::uint64_t>(v));
}

std::int64_t read_i64(const std::uint8_t* p) {
    return static_cast<std::int64_t>(be::read64(p));
}

bool valid_codec(std::uint8_t value) {
    return value == static_cast<std::uint8_t>(VideoCodec::H264) ||
           value == static_cast<std::uint8_t>(VideoCodec::Hevc) ||
           value == static_cast<std::uint8_t>(VideoCodec::Av1);
}

// The record head's fields, before its payload is looked at.
struct RecordHead {
    SegmentRecord record;
    std::uint32_t crc = 0;
};

// The 24 bytes hold the length at 0, pts at 4, track at 12, flags at 13, zeros from 14 to 19 and
// the CRC at 20; `p` must point to all of them. The CRC is only handed on, because checking it
// takes the payload, and the length found here says how much that is. The offset is left for the
// caller to fill in.
std::optional<RecordHead> parse_record_head(const std::uint8_t* p, std::size_t track_count) {
    RecordHead head;
    head.record.length = be::read32(p);
    head.record.pts = read_i64(p + 4);
    head.record.track = p[12];
    const std::uint8_t flags = p[13];
    head.crc = be::read32(p + 20);
    head.record.keyframe = (flags & kKeyframeFlag) != 0;
    // The length is bounded before a caller allocates or reads by it; a damaged head could
    // otherwise ask for nearly 4 GiB.
    if ((flags & ~kKeyframeFlag) != 0 || p[14] != 0 || p[15] != 0 || be::read32(p + 16) != 0 ||
        head.record.length > kMaxSegmentPacketBytes) {
        return std::nullopt;
    }
    // The closing record has one accepted form: no payload, time 0 and no keyframe flag. It is
    // tested apart because the branch below refuses empty payloads.
    if (head.record.track == kSegmentEndTrack) {
        if (head.record.length != 0 || head.record.pts != 0 || head.record.keyframe) {
            return std::nullopt;
        }
    } else if (head.record.track > track_count || head.record.length == 0) {
        // Track 0 is video, so with two audio tracks 0, 1 and 2 pass and 3 is refused.
        return std::nullopt;
    }
    return head;
}

// One CRC runs over the first 20 bytes of the head and on into the payload, leaving out the stored
// CRC itself. Damage to a time or track number is thus caught as well as damage to the payload.
bool record_checks(const std::uint8_t* head, std::uint32_t crc,
                   std::span<const std::uint8_t> payload) {
    return crc32c(payload, crc32c({head, 20})) == crc;
}

}  // namespace

std::vector<std::uint8_t> encode_segment_header(const SegmentHeader& header) {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    be::append16(out, kVersion);
    be::append16(out, 0);  // the whole header's length, filled in below
    out.push_back(static_cast<std::uint8_t>(header.format.codec));
    out.push_back(static_cast<std::uint8_t>(header.track_names.size()));
    be::append16(out, 0);
    be::append32(out, header.format.width);
    be::append32(out, header.format.height);
    be::append32(out, header.format.fps);
    be::append32(out, header.audio_kbps);
    be::append64(out, header.sequence);
    append_i64(out, header.first_pts);
    append_i64(out, header.wall_time);
    for (const std::string& name : header.track_names) {
        const std::size_t length = std::min<std::size_t>(name.size(), 255);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // The stored length counts the CRC still to come: with one track named "Game", `out` holds 52
    // + 1 + 4 = 57 bytes and 61 is stored. This has to happen before the CRC is taken, since the
    // CRC covers it.
    be::put16(out.data() + 6, static_cast<std::uint16_t>(out.size() + 4));
    be::append32(out, crc32c(out));
    return out;
}

// Returns the head alone; the payload has to follow it directly in the file. A closing record
// needs kSegmentEndTrack, no keyframe, time 0 and an empty payload, or the parser refuses it.
std::vector<std::uint8_t> encode_segment_record(std::uint8_t track, bool keyframe, std::int64_t pts,
                                                std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(kSegmentRecordHeaderSize);
    be::append32(out, static_cast<std::uint32_t>(payload.size()));
    append_i64(out, pts);
    out.push_back(track);
    out.push_back(keyframe ? kKeyframeFlag : 0);
    be::append16(out, 0);
    be::append32(out, 0);
    be::append32(out, crc32c(payload, crc32c(out)));
    return out;
}

Result<ParsedHeader> parse_segment_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFixedHeaderSize + 4 || !std::equal(kMagic, kMagic + 4, bytes.begin())) {
        return Error{"not a replay segment"};
    }
    const std::uint8_t* p = bytes.data();
    // Looked at before the checksum, because version 1 used another check: its segments are then
    // reported as an unknown version and not as damaged.
    if (be::read16(p + 4) != kVersion) {
        return Error{"replay segment of an unknown version " + std::to_string(be::read16(p + 4))};
    }
    const std::size_t size = be::read16(p + 6);
    // The size comes from the file, so it is bounded on both sides before `size - 4` is used.
    // parse_segment() also relies on it not passing the end of `bytes`.
    if (size < kFixedHeaderSize + 4 || size > kMaxHeaderSize || size > bytes.size()) {
        return Error{"replay segment header cut short"};
    }
    if (crc32c(bytes.first(size - 4)) != be::read32(p + size - 4)) {
        return Error{"replay segment header damaged"};
    }
    ParsedHeader parsed;
    SegmentHeader& h = parsed.header;
    if (!valid_codec(p[8]) || p[9] > kMaxSegmentTracks || p[10] != 0 || p[11] != 0) {
        return Error{"replay segment header holds unknown values"};
    }
    h.format.codec = static_cast<VideoCodec>(p[8]);
    const std::size_t tracks = p[9];
    h.format.width = be::read32(p + 12);
    h.format.height = be::read32(p + 16);
    h.format.fps = be::read32(p + 20);
    h.audio_kbps = be::read32(p + 24);
    h.sequence = be::read64(p + 28);
    h.first_pts = read_i64(p + 36);
    h.wall_time = read_i64(p + 44);
    std::size_t at = kFixedHeaderSize;
    const std::size_t names_end = size - 4;
    for (std::size_t t = 0; t < tracks; ++t) {
        // The first test keeps the subtraction from wrapping. With names_end 57 and a name at 52,
        // 57 - 52 - 1 = 4 bytes are left for its text, so a stored length of 4 fits exactly and 5
        // is refused.
        if (at >= names_end || p[at] > names_end - at - 1) {
            return Error{"replay segment header cut short"};
        }
        const std::size_t length = p[at];
        std::string name(reinterpret_cast<const char*>(p + at + 1), length);
        if (!is_valid_utf8(name)) {
            return Error{"replay segment track name is not UTF-8"};
        }
        h.track_names.push_back(std::move(name));
        at += 1 + length;
    }
    if (at != names_end) {
        return Error{"replay segment header holds unknown values"};
    }
    parsed.size = size;
    return parsed;
}

// Only a bad header fails the whole segment. A bad record ends the walk, and the records before it
// are returned with `closed` still false.
Result<ParsedSegment> parse_segment(std::span<const std::uint8_t> bytes) {
    auto header = parse_segment_header(bytes);
    if (!header) {
        return header.error();
    }
    ParsedSegment segment;
    segment.header = std::move(header->header);
    std::size_t at = header->size;
    segment.valid_length = at;
    const std::size_t tracks = segment.header.track_names.size();
    while (bytes.size() - at >= kSegmentRecordHeaderSize) {
        const auto head = parse_record_head(bytes.data() + at, tracks);
        if (!head) {
            break;
        }
        const std::size_t start = at + kSegmentRecordHeaderSize;
        if (bytes.size() - start < head->record.length) {
            break;
        }
        if (!record_checks(bytes.data() + at, head->crc,
                           bytes.subspan(start, head->record.length))) {
            break;
        }
        at = start + head->record.length;
        // Moves only past a checked record, the closing one included. A 61-byte header and one
        // packet of 100 bytes give 61, then 185, then 209 once closed.
        segment.valid_length = at;
        if (head->record.track == kSegmentEndTrack) {
            segment.closed = true;
            break;
        }
        SegmentRecord record = head->record;
        record.offset = start;
        segment.records.push_back(record);
    }
    return segment;
}

// The first id is 1, which leaves 0 for a read window that holds nothing.
std::uint64_t SegmentFileReader::next_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

Result<SegmentFileReader> SegmentFileReader::open(const std::filesystem::path& path) {
    auto file = SharedReadFile::open(path);
    if (!file) {
        return Error{"cannot open " + path_to_utf8(path)};
    }
    std::vector<std::uint8_t> head(kMaxHeaderSize);
    std::size_t got = 0;
    while (got < head.size()) {
        const auto n = file->read_some(head.data() + got, head.size() - got);
        if (!n) {
            return Error{"cannot read " + path_to_utf8(path)};
        }
        if (*n == 0) {
            break;
        }
        got += *n;
    }
    head.resize(got);
    auto parsed = parse_segment_header(head);
    if (!parsed) {
        return Error{path_to_utf8(path.filename()) + ": " + parsed.message()};
    }
    return SegmentFileReader(std::move(*file), std::move(parsed->header), parsed->size);
}

std::optional<std::size_t> SegmentFileReader::read_upto(std::uint64_t at, std::uint8_t* out,
                                                        std::size_t size) {
    if (!file_.seek(at)) {
        return std::nullopt;
    }
    std::size_t got = 0;
    while (got < size) {
        const auto n = file_.read_some(out + got, size - got);
        if (!n) {
            return std::nullopt;
        }
        if (*n == 0) {
            break;
        }
        got += *n;
    }
    return got;
}

bool SegmentFileReader::read_exact(std::uint64_t at, std::uint8_t* out, std::size_t size) {
    // Small reads come from the buffer, refilled from `at`.
    if (size <= kReadBuffer / 2) {
        // An empty buffer misses too, which covers the first call. With 4,096 bytes buffered from
        // 1,000, a head at 5,080 would end at 5,104, past the buffer's end at 5,096, so the buffer
        // is filled again from 5,080.
        if (at < buffer_at_ || at + size > buffer_at_ + buffer_.size()) {
            buffer_.resize(kReadBuffer);
            if (!file_.seek(at)) {
                return false;
            }
            std::size_t got = 0;
            while (got < buffer_.size()) {
                const auto n = file_.read_some(buffer_.data() + got, buffer_.size() - got);
                if (!n) {
                    return false;
                }
                if (*n == 0) {
                    break;
                }
                got += *n;
            }
            // Near the end of the file the buffer is kept short. A later read past that point
            // misses and asks the file again, so the old end is not taken as final.
            buffer_.resize(got);
            buffer_at_ = at;
            if (size > got) {
                return false;
            }
        }
        std::memcpy(out, buffer_.data() + (at - buffer_at_), size);
        return true;
    }
    if (!file_.seek(at)) {
        return false;
    }
    std::size_t got = 0;
    while (got < size) {
        const auto n = file_.read_some(out + got, size - got);
        if (!n || *n == 0) {
            return false;
        }
        got += *n;
    }
    return true;
}

// position_ moves only when a record is accepted, so a call after a failure tries the same place
// again, while a checked closing record ends the walk for good.
std::optional<SegmentRecord> SegmentFileReader::next(std::vector<std::uint8_t>* payload,
                                                     std::uint64_t limit) {
    if (closed_ || position_ + kSegmentRecordHeaderSize > limit) {
        return std::nullopt;
    }
    std::uint8_t bytes[kSegmentRecordHeaderSize];
    if (!read_exact(position_, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    const auto head = parse_record_head(bytes, header_.track_names.size());
    if (!head) {
        return std::nullopt;
    }
    const std::uint64_t start = position_ + kSegmentRecordHeaderSize;
    // With limit 200, a head at 61 and a payload of 120 bytes, the record would end at 61 + 24 +
    // 120 = 205 and is not returned.
    if (start + head->record.length > limit) {
        return std::nullopt;
    }
    if (head->record.track == kSegmentEndTrack) {
        // With no payload to read, the head is enough for the CRC, so the closing record is
        // checked even for a caller that skips payloads.
        if (!record_checks(bytes, head->crc, {})) {
            return std::nullopt;
        }
        closed_ = true;
        position_ = valid_ = start;
        return std::nullopt;
    }
    // Without `payload` the CRC is not compared and the record rests on its head's fields and
    // `limit`. The methods that fetch a packet later do compare it.
    if (payload != nullptr) {
        payload->resize(head->record.length);
        if (!read_exact(start, payload->data(), payload->size()) ||
            !record_checks(bytes, head->crc, *payload)) {
            return std::nullopt;
        }
    }
    SegmentRecord record = head->record;
    record.offset = start;
    position_ = valid_ = start + record.length;
    return record;
}

// The callers make sure that `block` holds the head and record.length bytes from `at` on. The
// stored length must equal the record's, since the CRC and the returned slice both use the latter.
Result<SharedBytes> SegmentFileReader::checked_packet(const SharedBytes& block, std::size_t at,
                                                      const SegmentRecord& record) const {
    const std::uint8_t* bytes = block.data() + at;
    const auto head = parse_record_head(bytes, header_.track_names.size());
    if (!head || head->record.length != record.length ||
        !record_checks(bytes, head->crc, {bytes + kSegmentRecordHeaderSize, record.length})) {
        return Error{"the replay on disk is damaged"};
    }
    return block.slice(at + kSegmentRecordHeaderSize, record.length);
}

Result<SharedBytes> SegmentFileReader::read_packet(const SegmentRecord& record) {
    // The record's head and payload in one read, into the block the packet
    // keeps.
    if (record.offset < kSegmentRecordHeaderSize) {
        // No payload can start inside the first 24 bytes, and the subtraction below would wrap
        // round to a huge offset.
        return Error{"the replay on disk could not be read"};
    }
    std::span<std::uint8_t> bytes;
    SharedBytes block = SharedBytes::allocate(kSegmentRecordHeaderSize + record.length, bytes);
    if (!read_exact(record.offset - kSegmentRecordHeaderSize, bytes.data(), bytes.size())) {
        return Error{"the replay on disk could not be read"};
    }
    return checked_packet(block, 0, record);
}

Result<std::span<const std::uint8_t>> SegmentFileReader::read_packet(
    const SegmentRecord& record, std::vector<std::uint8_t>& scratch) {
    if (record.offset < kSegmentRecordHeaderSize) {
        return Error{"the replay on disk could not be read"};
    }
    scratch.resize(kSegmentRecordHeaderSize + record.length);
    // read_upto() bypasses the small buffer; read_exact() would fetch 4 KiB for a packet of 300
    // bytes.
    const auto got =
        read_upto(record.offset - kSegmentRecordHeaderSize, scratch.data(), scratch.size());
    if (!got || *got < scratch.size()) {
        return Error{"the replay on disk could not be read"};
    }
    const std::uint8_t* bytes = scratch.data();
    const auto head = parse_record_head(bytes, header_.track_names.size());
    const std::span<const std::uint8_t> payload(bytes + kSegmentRecordHeaderSize, record.length);
    if (!head || head->record.length != record.length ||
        !record_checks(bytes, head->crc, payload)) {
        return Error{"the replay on disk is damaged"};
    }
    return payload;
}

Result<SharedBytes> SegmentFileReader::read_packet_in_order(const SegmentRecord& record,
                                                            SegmentReadWindow& window) {
    if (record.offset < kSegmentRecordHeaderSize) {
        return Error{"the replay on disk could not be read"};
    }
    const std::uint64_t start = record.offset - kSegmentRecordHeaderSize;
    const std::uint64_t end = record.offset + record.length;
    // A 2 MiB window taken at 52 ends at 2,097,204. A record from 2,097,000 to 2,098,000 crosses
    // that end, so a new window is read from 2,097,000. Stepping back before the window's start,
    // or changing to another reader, also reads anew.
    if (window.file != id_ || start < window.at || end > window.at + window.bytes.size()) {
        // The window gives up its own share first, or use_count() below would count it and the
        // memory would not be reused. With `file` at 0 as well, a failed read leaves a window that
        // matches no reader.
        window.bytes = {};
        window.file = 0;
        if (!window.memory || window.memory.use_count() > 1) {
            // Packets handed out earlier still share the old memory.
            window.memory = std::make_shared<std::vector<std::uint8_t>>();
        }
        std::vector<std::uint8_t>& memory = *window.memory;
        memory.resize(std::max<std::uint64_t>(kReadWindow, end - start));
        const auto got = read_upto(start, memory.data(), memory.size());
        // A short read is fine while the asked record is whole: near the end of the file the
        // window simply holds less.
        if (!got || *got < end - start) {
            return Error{"the replay on disk could not be read"};
        }
        window.bytes = SharedBytes::adopt({memory.data(), *got}, window.memory);
        window.file = id_;
        window.at = start;
    }
    return checked_packet(window.bytes, static_cast<std::size_t>(start - window.at), record);
}

// Head and payload are read separately, so `payload` holds the payload alone. On failure it has
// already been resized, and its contents must not be used.
Status SegmentFileReader::read_payload(const SegmentRecord& record,
                                       std::vector<std::uint8_t>& payload) {
    std::uint8_t bytes[kSegmentRecordHeaderSize];
    payload.resize(record.length);
    if (record.offset < kSegmentRecordHeaderSize ||
        !read_exact(record.offset - kSegmentRecordHeaderSize, bytes, sizeof bytes) ||
        !read_exact(record.offset, payload.data(), payload.size())) {
        return Error{"the replay on disk could not be read"};
    }
    const auto head = parse_record_head(bytes, header_.track_names.size());
    if (!head || head->record.length != record.length ||
        !record_checks(bytes, head->crc, payload)) {
        return Error{"the replay on disk is damaged"};
    }
    return {};
}

}  // namespace glintora
