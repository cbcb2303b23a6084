#include "base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace glintora {
namespace {

Result<std::vector<std::string>> names() {
    return std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')};
}

// A value taken out of a temporary Result belongs to the caller: bound to a
// reference or walked by a range-for, it outlives the Result (AddressSanitizer
// reports a use after free otherwise).
TEST(ResultTest, TheValueOfATemporaryOutlivesIt) {
    static_assert(
        std::is_same_v<decltype(std::declval<Result<std::string>>().value()), std::string>);
    const auto& kept = names().value();
    EXPECT_EQ(kept[1], std::string(64, 'b'));
    std::string joined;
    for (const auto& name : names().value()) {
        joined += name;
    }
    EXPECT_EQ(joined.size(), 128u);
}

}  // namespace
}  // namespace glintora
