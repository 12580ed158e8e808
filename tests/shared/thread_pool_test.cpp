#include "shared/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvalo {
namespace {

TEST(ThreadPool, EveryIndexRunsOnceAndEachFailureStaysWithItsIndex) {
    for (const int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        std::vector<std::atomic<int>> runs(100);
        const auto failures = for_each_index(pool, runs.size(), threads, [&](std::size_t i) {
            ++runs[i];
            if (i % 7 == 3) throw std::runtime_error(std::to_string(i));
        });
        ASSERT_EQ(failures.size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
            EXPECT_EQ(failures[i] != nullptr, i % 7 == 3) << i;
        }
        try {
            rethrow_first(failures);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "3");  // the first in index order, not in time
        }
    }
}

// Tasks that queue work on their own pool and wait for it: with every thread of the pool busy
// waiting, the waiters run the queued work themselves instead of deadlocking.
TEST(ThreadPool, NestedWaitsOnAFullPoolFinish) {
    ThreadPool pool(2);
    std::atomic<int> leaves{0};
    TaskGroup outer(pool);
    for (int t = 0; t < 6; ++t) {
        outer.submit([&] {
            const auto failures =
                for_each_index(pool, 5, 4, [&](std::size_t) { leaves.fetch_add(1); });
            rethrow_first(failures);
        });
    }
    outer.wait();
    EXPECT_EQ(leaves.load(), 30);
}

TEST(ThreadPool, GroupWaitRethrowsTheFirstSubmittedFailure) {
    ThreadPool pool(4);
    TaskGroup group(pool);
    std::atomic<int> ran{0};
    group.submit([&] { ++ran; });
    group.submit([&] {
        ++ran;
        throw std::runtime_error("first");
    });
    group.submit([&] {
        ++ran;
        throw std::logic_error("second");
    });
    EXPECT_THROW(group.wait(), std::runtime_error);
    EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace corvalo
