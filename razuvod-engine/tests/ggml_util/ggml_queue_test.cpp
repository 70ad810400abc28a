/*
 * Checks that entrants to the ggml queue are served strictly in the order of their tickets. An
 * entrant takes a ticket, waits for its turn and then holds a guard, whose destruction admits the
 * next; enter() does the first two steps in one call. A ticket that is never used still has to
 * pass its turn on. The tests use latches to fix the order of tickets across threads.
 */
#include "ggml_util/ggml_queue.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal.hpp"

namespace razuvod::engine {
namespace {

using testing::Journal;

TEST(FifoQueueTest, TheFirstEntrantGetsTicketZeroAndIsAdmittedAtOnce) {
    FifoQueue queue;
    {
        // The inner block ends the guard's life. Without it the second wait_turn below would wait
        // for a turn that this same thread holds.
        FifoTicket ticket = queue.take_ticket(false);
        EXPECT_EQ(ticket.number(), 0u);
        const FifoGuard guard = queue.wait_turn(std::move(ticket));
    }
    // Released: the next entrant is admitted at once as well.
    FifoTicket next = queue.take_ticket(false);
    EXPECT_EQ(next.number(), 1u);
    const FifoGuard guard = queue.wait_turn(std::move(next));
}

TEST(FifoQueueTest, EntrantsRunInArrivalOrderEachAfterThePreviousReleased) {
    FifoQueue queue;
    Journal journal;
    std::optional<FifoGuard> holder = queue.enter(false);

    std::vector<std::jthread> entrants;
    for (const std::string name : {"A", "B", "C"}) {
        // Each entrant has its ticket before the next one starts, so A, B, C is arrival order.
        std::latch ticket_taken(1);
        // The name is copied because the loop variable is gone by the time the thread is admitted.
        // The latch can be shared by reference, as the loop waits for it before the next round.
        entrants.emplace_back([&, name] {
            FifoTicket ticket = queue.take_ticket(false);
            ticket_taken.count_down();
            const FifoGuard guard = queue.wait_turn(std::move(ticket));
            journal.record(name + " runs");
            // Recorded while the guard is still held, so no other entrant's entry can come in
            // between.
            journal.record(name + " releases");
        });
        ticket_taken.wait();
    }
    // All three wait behind the holder.
    EXPECT_TRUE(journal.entries().empty());

    // The holder must release before the joins, or the entrants would never be admitted.
    holder.reset();
    entrants.clear();  // joins
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"A runs", "A releases", "B runs",
                                                           "B releases", "C runs", "C releases"}));
}

// A ticket taken with true counts as a waiting LLM until wait_turn admits it: 2, then 1, then 0.
// Plain tickets don't count. One thread redeems all of them, so it must do so in ticket order, or
// it would wait for itself.
TEST(FifoQueueTest, LlmEntrantsCountFromTheirTicketUntilAdmitted) {
    FifoQueue queue;
    std::optional<FifoGuard> holder = queue.enter(false);

    FifoTicket plain = queue.take_ticket(false);
    EXPECT_EQ(queue.llm_waiting_count(), 0u);
    FifoTicket first_llm = queue.take_ticket(true);
    FifoTicket second_llm = queue.take_ticket(true);
    EXPECT_EQ(queue.llm_waiting_count(), 2u);

    holder.reset();
    { const FifoGuard guard = queue.wait_turn(std::move(plain)); }
    EXPECT_EQ(queue.llm_waiting_count(), 2u);
    {
        const FifoGuard guard = queue.wait_turn(std::move(first_llm));
        EXPECT_EQ(queue.llm_waiting_count(), 1u);
    }
    const FifoGuard guard = queue.wait_turn(std::move(second_llm));
    EXPECT_EQ(queue.llm_waiting_count(), 0u);
}

TEST(FifoQueueTest, ADroppedTicketStillWaitsItsTurnAndPassesItOn) {
    FifoQueue queue;
    std::optional<FifoGuard> holder = queue.enter(false);

    // An LLM entrant whose caller gives up before its turn.
    std::latch ticket_taken(1);
    std::jthread given_up([&] {
        std::optional<FifoTicket> ticket = queue.take_ticket(true);
        ticket_taken.count_down();
        // Dropping the ticket blocks until its turn comes, so it happens on a separate thread: the
        // main thread still has to release the holder.
        ticket.reset();
    });
    ticket_taken.wait();
    FifoTicket next = queue.take_ticket(false);

    holder.reset();
    const FifoGuard guard = queue.wait_turn(std::move(next));
    given_up.join();
    EXPECT_EQ(queue.llm_waiting_count(), 0u);
}

TEST(FifoQueueTest, TheProcessQueueServesTheEntryFunctions) {
    // This queue is shared by the whole process, so ticket numbers can't be predicted here and
    // only order and counts are checked.
    std::optional<FifoGuard> first = enter_inner(false);
    std::latch llm_waiting(1);
    Journal journal;
    std::jthread llm([&] {
        FifoTicket ticket = ggml_fifo_queue().take_ticket(true);
        llm_waiting.count_down();
        const FifoGuard guard = ggml_fifo_queue().wait_turn(std::move(ticket));
        journal.record("llm runs");
    });
    llm_waiting.wait();
    EXPECT_EQ(llm_waiting_count(), 1u);
    first.reset();
    llm.join();
    EXPECT_EQ(llm_waiting_count(), 0u);
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"llm runs"});
    const FifoGuard last = enter_llm();
    EXPECT_EQ(llm_waiting_count(), 0u);
}

}  // namespace
}  // namespace razuvod::engine
