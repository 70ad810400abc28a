/*
 * Checks how freeing a model is kept apart from running ggml work, from the bare teardown gate up
 * to the scoped work and teardown sections. The threads write to a journal, and its order is the
 * result. The tests don't rely on sleeping: the releasing thread records its entry before it lets
 * the other go, so the expected order holds even if the other has not begun to wait. The
 * process-wide gate, queue, locks and priority flag are shared by the tests, so each test has to
 * leave them released.
 */
#include "ggml_util/ggml_lock.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journal.hpp"

namespace razuvod::engine {
namespace {

using testing::Journal;

// The gate remembers whether a teardown is announced, not how often. If it counted, the waiter
// would stay blocked after the single end() and join() would never return.
TEST(TeardownGateTest, TwoAnnouncementsAreClearedByOneWithdrawal) {
    TeardownGate gate;
    gate.begin();
    gate.begin();
    std::latch started(1);
    Journal journal;
    std::jthread waiter([&] {
        started.count_down();
        gate.wait_if_announced();
        journal.record("waiter passes");
    });
    started.wait();
    journal.record("withdrawn");
    gate.end();
    waiter.join();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"withdrawn", "waiter passes"}));

    // The gate is open: no wait.
    gate.wait_if_announced();
}

// An end() without a begin() has no effect. A counter that went below zero here would swallow the
// next announcement.
TEST(TeardownGateTest, WithdrawalWithoutAnnouncementLeavesNothingBehind) {
    TeardownGate gate;
    gate.end();
    gate.end();
    EXPECT_FALSE(gate.announced());
    gate.wait_if_announced();

    // Earlier withdrawals are not credited against a later announcement.
    gate.begin();
    EXPECT_TRUE(gate.announced());
    gate.end();
    EXPECT_FALSE(gate.announced());
}

// The announcement doesn't stop work from getting its turn in the queue; the work stops at the
// gate while holding that turn. Later entrants are therefore held up behind it without looking at
// the gate themselves.
TEST(TeardownGateTest, AnAnnouncedTeardownHoldsAdmittedWorkAndEveryLaterEntrant) {
    Journal journal;
    begin_teardown_intent();

    std::latch admitted(1);
    std::jthread work([&] {
        const FifoGuard turn = enter_inner(false);
        admitted.count_down();
        wait_if_teardown_intent();
        journal.record("work runs");
    });
    admitted.wait();

    std::latch queued(1);
    std::jthread later([&] {
        // Taking the ticket apart from waiting fixes this thread's place behind the work before
        // the main thread goes on.
        FifoTicket ticket = ggml_fifo_queue().take_ticket(false);
        queued.count_down();
        const FifoGuard turn = ggml_fifo_queue().wait_turn(std::move(ticket));
        journal.record("later entrant runs");
    });
    queued.wait();

    journal.record("teardown withdrawn");
    // This must come before the joins, because the work can't finish while the teardown is
    // announced.
    end_teardown_intent();
    work.join();
    later.join();
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"teardown withdrawn", "work runs", "later entrant runs"}));
}

TEST(GgmlSectionsTest, RealWorkRequestsPriorityAndMicrobenchmarksDoNot) {
    // The flag belongs to the process and stays set after a section ends, so an earlier test may
    // have left it on.
    REAL_WORK_PRIORITY.store(false);
    { const GgmlWorkSection benchmark(GgmlWorkSection::Kind::Microbenchmark); }
    EXPECT_FALSE(real_work_priority_requested());
    { const GgmlWorkSection work(GgmlWorkSection::Kind::RealWork); }
    EXPECT_TRUE(real_work_priority_requested());
    request_real_work_priority();
    EXPECT_TRUE(REAL_WORK_PRIORITY.load());
}

TEST(GgmlSectionsTest, WorkHoldsItsLocksUntilItEnds) {
    // Another thread tries the locks, as a caller of ggml would.
    const auto try_locks = [] {
        bool ggml_free = false;
        bool barrier_free = false;
        // The locks are tried from a second thread because this one may hold them itself. Any lock
        // it gets is given back at once, and the join makes both results ready to read.
        std::jthread([&] {
            if ((ggml_free = GGML_LOCK.try_lock())) {
                GGML_LOCK.unlock();
            }
            if ((barrier_free = GGML_TEARDOWN_BARRIER.try_lock())) {
                GGML_TEARDOWN_BARRIER.unlock();
            }
        }).join();
        return std::pair(ggml_free, barrier_free);
    };

    std::optional<GgmlWorkSection> work(std::in_place, GgmlWorkSection::Kind::RealWork);
    EXPECT_EQ(try_locks(), std::pair(false, false));
    work.reset();
    EXPECT_EQ(try_locks(), std::pair(true, true));
}

// Both halves use an optional so that reset() ends a section at a chosen point. First a teardown
// has to wait for running work, then new work has to wait for a teardown.
TEST(GgmlSectionsTest, TeardownWaitsForRunningWorkAndHoldsBackNewWork) {
    Journal journal;
    std::optional<GgmlWorkSection> running(std::in_place, GgmlWorkSection::Kind::RealWork);

    std::latch teardown_started(1);
    std::jthread teardown([&] {
        teardown_started.count_down();
        const GgmlTeardownSection section;
        journal.record("model freed");
    });
    teardown_started.wait();
    journal.record("running work ends");
    running.reset();
    teardown.join();

    // During a teardown, new work waits until it is over.
    std::optional<GgmlTeardownSection> section(std::in_place);
    std::latch work_started(1);
    std::jthread work([&] {
        work_started.count_down();
        const GgmlWorkSection next(GgmlWorkSection::Kind::RealWork);
        journal.record("new work runs");
    });
    work_started.wait();
    journal.record("teardown ends");
    section.reset();
    work.join();

    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"running work ends", "model freed",
                                                           "teardown ends", "new work runs"}));
    // The gate is open again.
    wait_if_teardown_intent();
}

}  // namespace
}  // namespace razuvod::engine
