#include "capture/surface_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace glintora {
namespace {

std::vector<std::size_t> take(SurfacePool& pool, int count) {
    std::vector<std::size_t> indexes;
    for (int i = 0; i < count; ++i) {
        auto lease = pool.acquire();
        EXPECT_TRUE(lease) << i;
        if (lease) {
            indexes.push_back(lease->index);
        }
    }
    return indexes;
}

TEST(SurfacePool, AHeldSurfaceIsNeverHandedOutAgainUntilReleased) {
    SurfacePool pool(3, 5);
    EXPECT_EQ(take(pool, 3), (std::vector<std::size_t>{0, 1, 2}));
    // The encoder still holds all three (a queue of inputs): the pool grows
    // instead of overwriting one.
    auto grown = pool.acquire();
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->index, 3u);
    EXPECT_TRUE(grown->added);
    // Surface 1 released: it, not a new one, is next.
    pool.release(1);
    auto reused = pool.acquire();
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->index, 1u);
    EXPECT_FALSE(reused->added);
    EXPECT_EQ(pool.size(), 4u);
}

TEST(SurfacePool, PastTheCapTheFrameIsDroppedUntilOneComesBack) {
    SurfacePool pool(2, 3);
    take(pool, 3);
    EXPECT_FALSE(pool.acquire());
    pool.release(7);  // not one of ours
    EXPECT_FALSE(pool.acquire());
    pool.release(2);
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->index, 2u);
    EXPECT_EQ(pool.size(), 3u);
}

// Released from the encoder's threads while the capture thread takes more.
TEST(SurfacePoolConcurrency, ReleasesFromOtherThreadsKeepEveryLeaseExclusive) {
    SurfacePool pool(4, 8);
    std::vector<std::atomic<int>> owners(8);
    std::atomic<int> conflicts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto lease = pool.acquire();
                if (!lease) {
                    continue;
                }
                if (owners[lease->index].fetch_add(1) != 0) {
                    ++conflicts;
                }
                owners[lease->index].fetch_sub(1);
                pool.release(lease->index);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(conflicts.load(), 0);
    EXPECT_EQ(pool.in_use(), 0u);
    EXPECT_LE(pool.size(), 8u);
}

}  // namespace
}  // namespace glintora
