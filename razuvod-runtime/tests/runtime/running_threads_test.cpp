#include "runtime/running_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// A bound for waits that end by an event; never reached when the code is right. It is shorter
// than the 10 s a pool's thread idles before it ends by itself, so that within it only the
// pool's retirement ends an idle thread.
constexpr auto EVENT_BOUND = 5s;

// A task whose handle is dropped and a blocking job each count until they return, an idle
// thread of the retired pool not at all; the wait for them ends at its bound with their names.
TEST(RunningThreads, EveryThreadCountsUntilItReturnsAndTheWaitForThemIsBounded) {
    retire_blocking_pool();  // idle pool threads earlier tests of this process left end now
    ASSERT_EQ(wait_for_running_threads(real_clock(), EVENT_BOUND), Names{});

    auto [task_go_tx, task_go_rx] = Channel<int>(1);
    auto [job_go_tx, job_go_rx] = Channel<int>(1);
    auto [started_tx, started_rx] = Channel<int>(2);
    (void)spawn("left-running", [go = std::move(task_go_rx), started = started_tx]() mutable {
        (void)started.send(1);
        (void)go.recv();
    });
    auto job = spawn_blocking([go = std::move(job_go_rx), started = started_tx]() mutable {
        (void)started.send(2);
        (void)go.recv();
    });
    ASSERT_TRUE(started_rx.recv());
    ASSERT_TRUE(started_rx.recv());
    const Names both =
        running_threads().front() == "left-running"
            ? Names{"left-running", "rz-blocking"}
            : Names{"rz-blocking", "left-running"};  // the pool's thread may be the older one
    EXPECT_EQ(running_threads(), both);

    FakeClock clock;
    Names left;
    std::thread waiter([&] { left = wait_for_running_threads(clock, 1s); });
    clock.wait_for_sleepers(1);
    clock.advance(1s);
    waiter.join();
    EXPECT_EQ(left, both);

    ASSERT_TRUE(job_go_tx.send(1));
    EXPECT_TRUE(job.join());
    ASSERT_TRUE(task_go_tx.send(1));
    EXPECT_EQ(wait_for_running_threads(real_clock(), EVENT_BOUND), Names{});
    // The retired pool still runs what it is given, on a thread that ends with the job.
    EXPECT_EQ(spawn_blocking([] { return 7; }).join(), 7);
    EXPECT_EQ(wait_for_running_threads(real_clock(), EVENT_BOUND), Names{});
}

}  // namespace
}  // namespace razuvod::rt
