/*
 * Runs two summaries on threads of their own, each blocked on a oneshot, and cancels one of them
 * from the test's thread. The cancel finds its run by the instance's key and makes run() return a
 * Cancel error while the body is still waiting; the other run goes on until it gets its answer.
 */
#include "summarize_task/final_summary_runs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "error/error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {
namespace {

using engine::TranscriptInstanceKey;
using Outcome = FinalSummaryRuns::Outcome;

// Asks until the instance's run is registered, so the cancel cannot come before it.
void cancel_once_running(FinalSummaryRuns& runs, TranscriptInstanceKey instance) {
    // cancel() returns false while no run is registered for the key, so the first true is also the
    // cancel that takes effect.
    while (!runs.cancel(instance)) {
        std::this_thread::yield();
    }
}

TEST(FinalSummaryRuns, ACancelStopsTheRunsOfItsInstanceAtTheirWaitAndNoOther) {
    FinalSummaryRuns runs;
    const TranscriptInstanceKey first{engine::KeyData{1, 1}};
    const TranscriptInstanceKey second{engine::KeyData{2, 1}};
    // The first run waits for an answer that never comes, the second for one the test gives.
    rt::Oneshot<int> never;
    // Both senders stay in this scope until the test ends, so the first run's wait cannot end
    // because its sender went away.
    rt::Oneshot<int> answer;
    auto stopped =
        rt::spawn("stopped", [&runs, first, reply = std::move(never.receiver)]() mutable {
            return runs.run(first, [reply = std::move(reply)]() mutable -> Outcome {
                (void)reply.recv();
                return std::nullopt;
            });
        });
    auto finished =
        rt::spawn("finished", [&runs, second, reply = std::move(answer.receiver)]() mutable {
            return runs.run(second, [reply = std::move(reply)]() mutable -> Outcome {
                (void)reply.recv();
                return engine::TranscriptSummaryV1{.id = 7,
                                                   .time = 0,
                                                   .summary = "まとめ",
                                                   .global_start = 0.0,
                                                   .global_end = 0.0,
                                                   .is_final = true};
            });
        });

    cancel_once_running(runs, first);
    auto cancelled = stopped.join();
    // The outer value says that the thread ended normally, the inner one is what run() returned.
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_FALSE(cancelled->has_value());
    const auto* error = downcast<Error>(cancelled->error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Kind::Cancel);
    // A run that ended is forgotten: nothing is left to cancel.
    EXPECT_FALSE(runs.cancel(first));

    // The second run is answered only after the first was cancelled, so its id of 7 shows that the
    // cancel passed it by.
    ASSERT_TRUE(answer.sender.send(1).has_value());
    auto done = finished.join();
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->has_value());
    ASSERT_TRUE(done->value().has_value());
    EXPECT_EQ(done->value()->id, 7);
    EXPECT_FALSE(runs.cancel(second));
}

}  // namespace
}  // namespace razuvod::app
