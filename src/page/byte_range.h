// Which bytes of a clip-media file one response carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glintora {

// One response never carries more than this many bytes; players continue
// with further range requests.
inline constexpr std::uint64_t kMaxMediaResponseBytes = 4'194'304;

struct ByteRangePlan {
    int status = 200;  // 200, 206, or 416 when the range asks for no byte of the file
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive; meaningless for 416
};

// Plans the answer for a file of `size` bytes and the request's "range"
// header. A single "bytes=start-[end]" or suffix "bytes=-length" range is
// honoured (the first of a list); other units, malformed values and ranges
// ending before they start are served as if no header had come.
ByteRangePlan plan_byte_range(std::optional<std::string_view> range_header, std::uint64_t size);

}  // namespace glintora
