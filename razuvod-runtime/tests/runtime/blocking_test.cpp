/*
 * Checks that blocking jobs run on their own threads and report through a join handle like tasks
 * do. Latches and channels fix the order of events, so the tests need no sleeps.
 */
#include "runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {
namespace {

TEST(SpawnBlocking, ReturnsTheJobsResultOrItsEscapedException) {
    EXPECT_EQ(spawn_blocking([] { return std::string(current_task_name()); }).join(), "blocking");
    auto failed = spawn_blocking([]() -> int { throw std::runtime_error("load failed"); }).join();
    EXPECT_EQ(failed.error().text(), "task \"blocking\" panicked: load failed");
}

TEST(SpawnBlocking, PoolGrowsSoEveryBlockedJobRunsAtOnce) {
    constexpr int jobs = 16;
    std::latch all_running(jobs);
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < jobs; ++i) {
        // Each job blocks until every job runs: this finishes only with one thread per job.
        handles.push_back(spawn_blocking([&all_running] { all_running.arrive_and_wait(); }));
    }
    // The jobs use the latch by reference, so they are joined before it goes out of scope.
    for (auto& handle : handles) {
        EXPECT_TRUE(handle.join());
    }
}

TEST(SpawnBlocking, JobOutlivesItsAbortedCaller) {
    auto [go_tx, go_rx] = Channel<int>(1);
    auto [done_tx, done_rx] = Channel<int>(1);
    std::latch awaiting(1);
    auto caller = spawn("caller", [&, go_rx = std::move(go_rx), done_tx = done_tx]() mutable {
        auto job = spawn_blocking([go_rx = std::move(go_rx), done_tx = done_tx]() mutable {
            (void)done_tx.send(*go_rx.recv() * 10);
        });
        // Counted down only after the job is handed over, so the abort below cannot come before
        // the job exists.
        awaiting.count_down();
        (void)job.join();
    });
    awaiting.wait();
    caller.abort();
    EXPECT_TRUE(caller.join().error().is_cancelled());

    // The caller is already cancelled here; the job still takes 4 and sends 4 * 10 = 40.
    ASSERT_TRUE(go_tx.send(4));
    EXPECT_EQ(done_rx.recv(), 40);
}

}  // namespace
}  // namespace razuvod::rt
