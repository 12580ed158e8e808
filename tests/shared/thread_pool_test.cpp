#include "shared/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// A free thread takes the lowest rank first, the oldest within a rank; a group made inside a
// running task takes its rank, so work that an analysis queues for itself goes before the pairs.
TEST(ThreadPool, LowerRanksFirstAndNestedGroupsKeepTheirTasksRank) {
    ThreadPool pool(1);
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> order;
    const auto ran = [&](const char* name) {
        std::lock_guard lock(mutex);
        order.emplace_back(name);
        opened.notify_all();
    };
    std::optional<TaskGroup> nested;
    {
        TaskGroup gate(pool);
        gate.submit([&] {  // holds the one thread until everything below is queued
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return open; });
        });
        TaskGroup normal(pool), late(pool, ThreadPool::last), first(pool, ThreadPool::first);
        late.submit([&] { ran("last"); });
        normal.submit([&] { ran("normal 1"); });
        first.submit([&] {
            ran("first");
            nested.emplace(pool);
            nested->submit([&] { ran("nested in first"); });
        });
        normal.submit([&] { ran("normal 2"); });
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
        // Waiting on the groups could run their tasks here: wait for the pool's thread instead.
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return order.size() == 5; });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "nested in first", "normal 1", "normal 2",
                                               "last"}));
}

// A group's wait also covers the tasks its own tasks add to it while it waits.
TEST(ThreadPool, GroupWaitCoversTasksAddedByItsTasks) {
    for (const int threads : {1, 4}) {
        ThreadPool pool(threads);
        std::atomic<int> leaves{0};
        TaskGroup group(pool);
        for (int t = 0; t < 8; ++t) {
            group.submit([&] {
                for (int k = 0; k < 4; ++k) group.submit([&] { ++leaves; });
            });
        }
        group.wait();
        EXPECT_EQ(leaves.load(), 32) << threads << " threads";
    }
}

}  // namespace
}  // namespace corvalo
