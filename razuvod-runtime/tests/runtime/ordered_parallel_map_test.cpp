/*
 * Checks a parallel map that returns results in item order, limits its workers by the CPUs
 * available, and passes on an item's exception. Uneven work, a latch and atomic counters expose
 * the scheduling, which the results alone would not show. Two tests narrow the thread to one CPU
 * where they need an exact count.
 */
#include "runtime/ordered_parallel_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/processors.hpp"
#include "testing/narrowed_cpus.hpp"

namespace razuvod::rt {
namespace {

TEST(OrderedParallelMap, GivesTheResultsInTheItemsOrder) {
    std::vector<int> items(500);
    std::iota(items.begin(), items.end(), 0);
    // Early items take longest, so they finish after later ones.
    const std::vector<std::string> results = ordered_parallel_map(items, [](int item) {
        // Volatile keeps the compiler from removing the loop. Item 0 spins 100,000 times, item 499
        // only 200.
        volatile std::uint64_t spin = 0;
        for (int i = 0; i < (500 - item) * 200; ++i) {
            spin = spin + 1;
        }
        return std::to_string(item);
    });
    ASSERT_EQ(results.size(), items.size());
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(results[i], std::to_string(i));
    }
    // No items give an empty result.
    EXPECT_TRUE(ordered_parallel_map(std::vector<int>{}, [](int item) { return item; }).empty());
}

TEST(OrderedParallelMap, StartsNoMoreWorkersThanTheCpusThisThreadMayRunOn) {
    test_support::on_first_cpus(1, [] {
        EXPECT_EQ(logical_processors(), 1u);
        // Eight items would justify more workers, but the single CPU caps them at one.
        EXPECT_EQ(parallel_map_workers(8), 1u);
    });
}

TEST(OrderedParallelMap, RunsItemsAtOnceOnAtMostTheHardwareThreads) {
    const std::size_t threads = std::max(1u, rt::logical_processors());
    // The count is the smaller of items and threads: none for no items, and with 8 threads, 32
    // items get 8 workers.
    EXPECT_EQ(parallel_map_workers(0), 0u);
    EXPECT_EQ(parallel_map_workers(1), 1u);
    EXPECT_EQ(parallel_map_workers(threads * 4), threads);

    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> most{0};
    // The first two items wait for each other: this finishes only when two run at once.
    std::latch pair(threads > 1 ? 2 : 1);
    std::vector<std::size_t> items(threads * 8);
    std::iota(items.begin(), items.end(), 0);
    const auto results = ordered_parallel_map(items, [&](std::size_t item) {
        const std::size_t now = running.fetch_add(1) + 1;
        std::size_t seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: if now is 3 and
        // another worker has just stored 4, the loop ends and 4 stays.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // On one thread the items run in turn, so waiting for a partner would never end; the latch
        // is left alone there.
        if (item < 2 && threads > 1) {
            pair.arrive_and_wait();
        }
        running.fetch_sub(1);
        return item * 2;
    });
    // With 8 threads there are 64 items, and the last result is 63 * 2 = 126.
    EXPECT_EQ(results.back(), (items.size() - 1) * 2);
    EXPECT_LE(most.load(), threads);
}

TEST(OrderedParallelMap, RethrowsTheExceptionOfAnItemAndStopsTakingItems) {
    std::vector<int> items(10000);
    std::iota(items.begin(), items.end(), 0);
    const auto calls_until_failure = [&items] {
        std::atomic<int> calls{0};
        try {
            (void)ordered_parallel_map(items, [&](int item) {
                // Counted before the throw, so the failing item is included.
                calls.fetch_add(1);
                if (item == 3) {
                    throw std::runtime_error("item 3 failed");
                }
                return item;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "item 3 failed");
        }
        return calls.load();
    };
    // Several workers stop once they see the failure, which depends on how they are scheduled;
    // a single worker takes the items in turn and stops right after the failing one.
    (void)calls_until_failure();
    // The one worker runs items 0, 1, 2 and 3, which makes four calls out of 10,000 items.
    test_support::on_first_cpus(1, [&] { EXPECT_EQ(calls_until_failure(), 4); });
}

}  // namespace
}  // namespace razuvod::rt
