/*
 * Tests how an optional Range header and a file size become a plan of status, first byte and last
 * byte. One table covers the outcomes: 200 for the whole file, 206 for a part, 416 when the range
 * holds no byte of the file. A header that cannot be used is treated like no header, and a planned
 * response is at most 4 MiB long, whatever was asked for.
 */
#include "page/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace glintora {
namespace {

constexpr std::uint64_t kBig = 10'000'000;
// The largest 64-bit value, 18446744073709551615; sizes this big show that the arithmetic on
// offsets does not wrap around.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

TEST(PlanByteRange, Forms) {
    // first and last are both inclusive, so 0 to 999 is 1000 bytes. An empty file without a header
    // is 200 with 0 and 0, and for 416 the two numbers are not compared.
    struct Case {
        std::optional<std::string> header;
        std::uint64_t size;
        int status;
        std::uint64_t first;
        std::uint64_t last;
    };
    // The cap is 4 MiB = 4'194'304 bytes, so a range from 5'000'000 ends at 5'000'000 + 4'194'303
    // = 9'194'303. A suffix is placed first and capped after: the last 18446744073709551614 bytes
    // of a kMax file start at 1 and end at 4'194'304. The number 18446744073709551616 is one more
    // than 64 bits hold; as an end it leaves the range open, as a start or suffix it voids the
    // header. "bytes=500-100" is ignored even for a 200-byte file, so reversed ends are judged
    // before a start past the end.
    const Case cases[] = {
        // No usable header: the first 4 MiB, 206 when there is more.
        {std::nullopt, 1000, 200, 0, 999},
        {std::nullopt, 0, 200, 0, 0},
        {std::nullopt, 4'194'304, 200, 0, 4'194'303},
        {std::nullopt, 4'194'305, 206, 0, 4'194'303},
        {std::nullopt, kBig, 206, 0, 4'194'303},
        // Honoured ranges.
        {"bytes=5000000-", kBig, 206, 5'000'000, 9'194'303},
        {"bytes=100-199", kBig, 206, 100, 199},
        {"bytes=0-", 1000, 206, 0, 999},
        {"bytes=0-0", 1000, 206, 0, 0},
        {"bytes=990-99999999999", 1000, 206, 990, 999},
        {"bytes=9999999-", kBig, 206, 9'999'999, 9'999'999},
        {"bytes=0-99, 200-299", 1000, 206, 0, 99},
        {"bytes= 10 - 20 ", 1000, 206, 10, 20},
        {"bytes=\t10\t-\t20", 1000, 206, 10, 20},
        {"bytes=+10-+20", 1000, 206, 10, 20},
        {"bytes=10-abc", 1000, 206, 10, 999},  // unreadable end: open-ended
        {"bytes=10-18446744073709551616", 1000, 206, 10, 999},
        {"bytes=0-", kMax, 206, 0, 4'194'303},
        {"bytes=18446744073709551614-", kMax, 206, kMax - 1, kMax - 1},
        // Suffix ranges: the last bytes, all of a shorter file, at most 4 MiB.
        {"bytes=-500", 1000, 206, 500, 999},
        {"bytes=-1", 1000, 206, 999, 999},
        {"bytes=-5000", 1000, 206, 0, 999},
        {"bytes= - 10 ", 1000, 206, 990, 999},
        {"bytes=-5000000", kBig, 206, 5'000'000, 9'194'303},
        {"bytes=-18446744073709551614", kMax, 206, 1, 4'194'304},
        // Asking for no byte of the file.
        {"bytes=-0", 1000, 416, 0, 0},
        {"bytes=-10", 0, 416, 0, 0},
        {"bytes=10000000-", kBig, 416, 0, 0},
        {"bytes=0-", 0, 416, 0, 0},
        {"bytes=5-9", 5, 416, 0, 0},
        // Ignored: served as if no header had come.
        {"bytes=abc-", 1000, 200, 0, 999},
        {"items=0-1", 1000, 200, 0, 999},
        {"Bytes=0-1", 1000, 200, 0, 999},
        {"bytes=5", 1000, 200, 0, 999},
        {"bytes=", 1000, 200, 0, 999},
        {"bytes=+-5", 1000, 200, 0, 999},
        {"bytes=1 0-20", 1000, 200, 0, 999},
        {"bytes=18446744073709551616-", 1000, 200, 0, 999},
        {"bytes=500-100", 1000, 200, 0, 999},  // end before start
        {"bytes=500-100", 200, 200, 0, 199},
        {"bytes=0-1\x01", 1000, 200, 0, 999},  // not visible ASCII
        {"bytes=0-1\xC3\xA9", 1000, 200, 0, 999},
        {"bytes=-", 1000, 200, 0, 999},
        {"bytes=-abc", 1000, 200, 0, 999},
        {"bytes=-18446744073709551616", 1000, 200, 0, 999},
    };
    for (const auto& c : cases) {
        // The view points into the case's own string, which outlives the call.
        const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        const ByteRangePlan plan = plan_byte_range(header, c.size);
        const std::string label = c.header.value_or("(none)") + " size " + std::to_string(c.size);
        EXPECT_EQ(plan.status, c.status) << label;
        if (c.status != 416) {
            EXPECT_EQ(plan.first, c.first) << label;
            EXPECT_EQ(plan.last, c.last) << label;
            // Both ends are inclusive, so the length is last - first + 1; comparing the difference
            // with the limit less one avoids that addition.
            EXPECT_LE(plan.last - plan.first, kMaxMediaResponseBytes - 1) << label;
        }
    }
}

}  // namespace
}  // namespace glintora
