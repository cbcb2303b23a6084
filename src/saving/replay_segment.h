// The disk replay's segment files: a small header (the video format, the
// audio track names, where the segment sits in time), then one record per
// encoded packet: its length, time, track, flags and a CRC-32C over the
// record. A file cut short or damaged anywhere ends at the
// last whole record before the fault; nothing in it is trusted unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/shared_read_file.h"
#include "media/buffer.h"

namespace glintora {

inline constexpr std::size_t kSegmentRecordHeaderSize = 24;
// Larger than any encoded picture at the highest bitrate the settings allow.
inline constexpr std::uint32_t kMaxSegmentPacketBytes = 64u << 20;
inline constexpr std::size_t kMaxSegmentTracks = 32;
// The track number of the record that closes a segment cleanly.
inline constexpr std::uint8_t kSegmentEndTrack = 0xFF;

struct SegmentHeader {
    VideoFormat format;
    std::uint32_t audio_kbps = 0;
    std::vector<std::string> track_names;  // audio tracks 1..n
    std::uint64_t sequence = 0;            // segments of one replay count up
    std::int64_t first_pts = 0;            // the time of its first (key) frame
    std::int64_t wall_time = 0;            // the wall clock (FILETIME units) at first_pts

    bool operator==(const SegmentHeader&) const = default;
};

// One record as the writer gives it and the reader finds it.
struct SegmentRecord {
    std::uint8_t track = 0;  // 0: video; k: audio track k
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint32_t length = 0;  // payload bytes
    std::uint64_t offset = 0;  // where the payload starts in the file
};

std::vector<std::uint8_t> encode_segment_header(const SegmentHeader& header);
// The record's 24 bytes for `payload`.
std::vector<std::uint8_t> encode_segment_record(std::uint8_t track, bool keyframe, std::int64_t pts,
                                                std::span<const std::uint8_t> payload);

struct ParsedHeader {
    SegmentHeader header;
    std::size_t size = 0;  // bytes the header takes
};
// The header at the start of `bytes`, or why it is not one.
Result<ParsedHeader> parse_segment_header(std::span<const std::uint8_t> bytes);

// What a whole segment held in memory gives: every whole, checked record,
// and the byte length up to the last of them.
struct ParsedSegment {
    SegmentHeader header;
    std::vector<SegmentRecord> records;
    std::uint64_t valid_length = 0;
    bool closed = false;  // ends with the closing record
};
Result<ParsedSegment> parse_segment(std::span<const std::uint8_t> bytes);

// The read-ahead of SegmentFileReader::read_packet_in_order(), one for all
// the segments a save reads. Its memory is reused once no packet shares it:
// fresh memory costs the system more to hand out than the read itself.
struct SegmentReadWindow {
    SharedBytes bytes;
    std::uint64_t file = 0;  // which opened file `bytes` come from (0: none)
    std::uint64_t at = 0;    // where in that file
    std::shared_ptr<std::vector<std::uint8_t>> memory;
};

// Reads a segment file front to back, checking every record it returns.
class SegmentFileReader {
  public:
    static Result<SegmentFileReader> open(const std::filesystem::path& path);

    const SegmentHeader& header() const { return header_; }
    // The next whole record and its payload (checked when `payload` is
    // given; skipped unread otherwise, up to `limit` bytes of the file).
    // Nothing at the end, at the closing record, or at the first fault.
    std::optional<SegmentRecord> next(std::vector<std::uint8_t>* payload,
                                      std::uint64_t limit = UINT64_MAX);
    // Reads the payload of a record found earlier and checks it.
    Status read_payload(const SegmentRecord& record, std::vector<std::uint8_t>& payload);
    // The same into a shared block, read in one go without a copy.
    Result<SharedBytes> read_packet(const SegmentRecord& record);
    // The same into `scratch`, reused from call to call: the payload, valid
    // until the next call. Reads exactly the record, for packets read one at
    // a time far apart (a save's sound).
    Result<std::span<const std::uint8_t>> read_packet(const SegmentRecord& record,
                                                      std::vector<std::uint8_t>& scratch);
    // For packets used once and asked for in file order (a save's video):
    // reads a large window ahead into `window`, so many records come with
    // one system call, and the packet shares the window's memory. Keeping
    // such packets keeps their windows: use read_packet() for those.
    Result<SharedBytes> read_packet_in_order(const SegmentRecord& record,
                                             SegmentReadWindow& window);
    // Where the last whole record ended (or the header, before any).
    std::uint64_t valid_length() const { return valid_; }
    bool closed() const { return closed_; }

  private:
    SegmentFileReader(SharedReadFile file, SegmentHeader header, std::uint64_t position)
        : file_(std::move(file)),
          header_(std::move(header)),
          position_(position),
          valid_(position),
          id_(next_id()) {}
    // Tells opened files apart for the read window (an address can be reused).
    static std::uint64_t next_id();
    bool read_exact(std::uint64_t at, std::uint8_t* out, std::size_t size);
    // Reads up to `size` bytes at `at` (fewer at the end of the file).
    std::optional<std::size_t> read_upto(std::uint64_t at, std::uint8_t* out, std::size_t size);
    Result<SharedBytes> checked_packet(const SharedBytes& block, std::size_t at,
                                       const SegmentRecord& record) const;

    SharedReadFile file_;
    SegmentHeader header_;
    std::uint64_t position_ = 0;
    std::uint64_t valid_ = 0;
    bool closed_ = false;
    std::uint64_t id_ = 0;
    // Record headers are read through a small buffer to spare system calls.
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffer_at_ = 0;
};

}  // namespace glintora
