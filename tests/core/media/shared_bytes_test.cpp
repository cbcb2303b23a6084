/*
 * Pins down who keeps a shared byte block alive, using `use_count()` and the contents seen through
 * copies and slices. A block starts either as a copy of a vector or as memory adopted together
 * with its owner, and slices of it count as further holders. The last part has several threads
 * take and drop holders at once, then checks that the count returns to one.
 */
#include "media/shared_bytes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SharedBytesTest, CopiesOnceAndSharesAfterwards) {
    Bytes source = {1, 2, 3, 4, 5};
    const SharedBytes bytes = SharedBytes::copy_of(source);
    source[0] = 9;  // the block is a copy
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{1, 2, 3, 4, 5}));
    {
        const SharedBytes copy = bytes;
        // Offset 1 and length 3 select 2, 3, 4. The slice is a holder too, so with `bytes` and
        // `copy` the count is 3 until this block ends.
        const SharedBytes part = bytes.slice(1, 3);
        EXPECT_EQ(copy.data(), bytes.data());
        EXPECT_EQ(Bytes(part.begin(), part.end()), (Bytes{2, 3, 4}));
        EXPECT_EQ(bytes.use_count(), 3u);
    }
    EXPECT_EQ(bytes.use_count(), 1u);
    const SharedBytes joined = SharedBytes::concat({Bytes{1}, Bytes{}, Bytes{2, 3}});
    EXPECT_EQ(Bytes(joined.begin(), joined.end()), (Bytes{1, 2, 3}));
    EXPECT_TRUE(SharedBytes().empty());
    EXPECT_TRUE(SharedBytes::copy_of({}).empty());
}

TEST(SharedBytesTest, AdoptedBytesLiveAsLongAsTheirLastHolder) {
    test::TempDir dir;
    test::write_file(dir / "stream.bin", "abcdef");
    test::write_file(dir / "empty.bin", "");
    SharedBytes middle;
    {
        auto mapped = MappedFile::open(dir / "stream.bin");
        ASSERT_TRUE(mapped) << mapped.message();
        auto owner = std::make_shared<const MappedFile>(std::move(mapped).value());
        // The owner travels with the span, so the mapping outlives both `owner` and `whole` once
        // `middle` is the one holder left.
        const SharedBytes whole = SharedBytes::adopt(owner->bytes(), owner);
        middle = whole.slice(2, 3);
    }
    EXPECT_EQ(std::string(middle.begin(), middle.end()), "cde");  // the mapping is still there

    auto empty = MappedFile::open(dir / "empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
    auto missing = MappedFile::open(dir / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("(os error "), std::string::npos);
}

TEST(SharedBytesConcurrency, LastReleaseOnAnyThreadFreesOnce) {
    for (int round = 0; round < 50; ++round) {
        const SharedBytes bytes = SharedBytes::copy_of(Bytes(64, 7));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([copy = bytes]() mutable {
                for (int i = 0; i < 100; ++i) {
                    // Each pass adds a holder and drops it again by assigning an empty value, so
                    // increments and decrements from four threads interleave.
                    SharedBytes again = copy;
                    again = SharedBytes();
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // Counted after the joins, because a running thread still holds its captured copy.
        EXPECT_EQ(bytes.use_count(), 1u);
    }
}

}  // namespace
}  // namespace glintora
