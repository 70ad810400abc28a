#include "initialize_engine/background_tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {
namespace {

using namespace std::chrono_literals;

// The end of the run waits for the shell's tasks only so long: one that does not end is left
// running once the bound has passed, after the waits for those that ended.
TEST(BackgroundTasksTest, TheWaitForTheTasksEndsAtItsBound) {
    auto [go_tx, go_rx] = rt::Channel<int>(1);
    BackgroundTasks tasks;
    tasks.add(rt::spawn("ends", [] {}));
    tasks.add(rt::spawn("held", [go = std::move(go_rx)]() mutable { (void)go.recv(); }));
    rt::FakeClock clock;
    bool all_ended = true;
    std::thread waiter([&] { all_ended = tasks.join_all(clock, 1s); });
    clock.wait_for_sleepers(1);
    clock.advance(1s);
    waiter.join();
    EXPECT_FALSE(all_ended);

    auto ended = rt::spawn("ended", [] {});
    rt::select_biased({ended.when_finished()});
    tasks.add(std::move(ended));
    EXPECT_TRUE(tasks.join_all(clock, 0s)) << "a finished task needs no time";
    ASSERT_TRUE(go_tx.send(1));
}

}  // namespace
}  // namespace razuvod::app
