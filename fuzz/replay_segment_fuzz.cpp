// The disk replay's segment reader on arbitrary bytes: never crashes, every
// record it accepts lies inside the bytes, in order, and re-encoding what it
// accepted gives back the same bytes up to its valid length.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "saving/replay_segment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto segment = glintora::parse_segment(bytes);
    if (!segment) {
        return 0;
    }
    std::vector<std::uint8_t> rebuilt = glintora::encode_segment_header(segment->header);
    for (const auto& record : segment->records) {
        if (record.offset > size || record.length > size - record.offset ||
            record.offset != rebuilt.size() + glintora::kSegmentRecordHeaderSize) {
            std::abort();
        }
        const auto payload = bytes.subspan(record.offset, record.length);
        const auto head =
            glintora::encode_segment_record(record.track, record.keyframe, record.pts, payload);
        rebuilt.insert(rebuilt.end(), head.begin(), head.end());
        rebuilt.insert(rebuilt.end(), payload.begin(), payload.end());
    }
    if (segment->closed) {
        const auto end = glintora::encode_segment_record(glintora::kSegmentEndTrack, false, 0, {});
        rebuilt.insert(rebuilt.end(), end.begin(), end.end());
    }
    if (rebuilt.size() != segment->valid_length ||
        !std::equal(rebuilt.begin(), rebuilt.end(), bytes.begin())) {
        std::abort();
    }
    return 0;
}
