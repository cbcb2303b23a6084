/*
 * Works out the status and the inclusive first and last byte of a media answer, from the file's
 * size and an optional range header alone. The header is parsed into either a start with an
 * optional end or a suffix length; one that cannot be parsed takes the same path as none at all.
 * The result is then cut to the end of the file and to the size one response may have.
 */
#include "page/byte_range.h"

#include <algorithm>
#include <limits>

namespace glintora {
namespace {

// "start-[end]", or a suffix "-length" (the last `length` bytes).
struct RequestedRange {
    // Absent for the suffix form, and only then does `suffix_length` count.
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::uint64_t suffix_length = 0;
};

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const auto begin = text.find_first_not_of(kSpace);
    if (begin == text.npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// An unsigned decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as the product could wrap unnoticed. With 1844674407370955161
        // read so far, a further 5 gives exactly the maximum and passes, while a 6 is refused.
        if (value > (kMax - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<RequestedRange> parse_range_header(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return std::nullopt;
        }
    }
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) {
        return std::nullopt;
    }
    value.remove_prefix(kUnit.size());
    // Without a comma, find gives npos and the whole text stays; "0-99,200-299" becomes "0-99".
    value = value.substr(0, value.find(','));
    const auto dash = value.find('-');
    if (dash == value.npos) {
        return std::nullopt;
    }
    const std::string_view start_text = trim_ascii(value.substr(0, dash));
    if (start_text.empty()) {
        const auto length = parse_decimal(trim_ascii(value.substr(dash + 1)));
        if (!length) {
            return std::nullopt;
        }
        return RequestedRange{std::nullopt, std::nullopt, *length};
    }
    const auto start = parse_decimal(start_text);
    if (!start) {
        return std::nullopt;
    }
    // For an open range such as "bytes=500-" the text is empty, parse_decimal refuses it and `end`
    // stays absent.
    const auto end = parse_decimal(trim_ascii(value.substr(dash + 1)));
    if (end && *end < *start) {
        return std::nullopt;
    }
    return RequestedRange{*start, end};
}

}  // namespace

ByteRangePlan plan_byte_range(std::optional<std::string_view> range_header, std::uint64_t size) {
    // One less than the cap because `last` is inclusive.
    constexpr std::uint64_t kSpan = kMaxMediaResponseBytes - 1;
    const auto range = range_header ? parse_range_header(*range_header) : std::nullopt;
    if (!range) {
        // An empty file is set apart because size - 1 would wrap. It gets the same first and last
        // as a file of one byte, so a caller must look at the size too.
        const std::uint64_t last = size == 0 ? 0 : std::min(size - 1, kSpan);
        // A file over the cap is answered with 206 and its first part even though no range was
        // asked for.
        return {size <= kMaxMediaResponseBytes ? 200 : 206, 0, last};
    }
    // A suffix longer than the file asks for all of it; one of length 0 asks
    // for nothing, which no answer can carry.
    const std::uint64_t start =
        range->start ? *range->start : size - std::min(size, range->suffix_length);
    // In an empty file every start is past the end, so any range that parses gives 416.
    if (start >= size || (!range->start && range->suffix_length == 0)) {
        return {416, 0, 0};
    }
    // Written so that a start near the top of the range cannot overflow.
    std::uint64_t last = start + std::min(kSpan, size - 1 - start);
    // The requested end can only shorten the answer. For 1000 bytes, "bytes=100-199" first gives
    // last = 999, then 199; "bytes=100-5000" stays at 999.
    if (range->end) {
        last = std::min(last, *range->end);
    }
    return {206, start, last};
}

}  // namespace glintora
