#pragma once

// The first-in-first-out admission queue of GPU work: every piece of work that calls into ggml
// takes a ticket and runs only when the queue serves that ticket, so work runs one piece at a
// time in the order it asked. The process has one queue (enter_inner()).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace razuvod::engine {

class FifoQueue;

// Proof of admission. Releasing it (its destructor) admits the next ticket.
class [[nodiscard]] FifoGuard {
  public:
    FifoGuard(FifoGuard&& other) noexcept;
    FifoGuard& operator=(FifoGuard&&) = delete;
    ~FifoGuard();

  private:
    friend class FifoQueue;
    explicit FifoGuard(FifoQueue* queue) : queue_(queue) {}

    // Null once moved from.
    FifoQueue* queue_;
};

// A place in the queue, taken on arrival and not yet served.
//
// A ticket that is dropped unserved still waits for its turn (blocking the dropping thread) and
// passes it on at once: its number was handed out, and every later entrant waits for it.
class [[nodiscard]] FifoTicket {
  public:
    FifoTicket(FifoTicket&& other) noexcept;
    FifoTicket& operator=(FifoTicket&&) = delete;
    ~FifoTicket();

    std::uint64_t number() const { return number_; }

  private:
    friend class FifoQueue;
    FifoTicket(FifoQueue* queue, std::uint64_t number, bool is_llm)
        : queue_(queue), number_(number), is_llm_(is_llm) {}

    // Null once served or moved from.
    FifoQueue* queue_;
    std::uint64_t number_;
    bool is_llm_;
};

class FifoQueue {
  public:
    // Takes the next ticket, without a lock, so ticket order is arrival order. `is_llm` marks an
    // LLM job, counted by llm_waiting_count() until it is admitted.
    FifoTicket take_ticket(bool is_llm);

    // Blocks the calling thread until the queue serves `ticket`.
    FifoGuard wait_turn(FifoTicket ticket);

    // take_ticket() and wait_turn() in one.
    FifoGuard enter(bool is_llm) { return wait_turn(take_ticket(is_llm)); }

    // LLM entrants that hold a ticket and are not yet admitted; a single atomic read.
    std::uint64_t llm_waiting_count() const { return llm_waiting_.load(std::memory_order_acquire); }

  private:
    friend class FifoGuard;
    // Serves the next ticket (the serving number saturates instead of wrapping) and wakes all
    // waiters; each checks whether it holds that ticket.
    void release();

    std::atomic<std::uint64_t> next_ticket_{0};
    std::atomic<std::uint64_t> llm_waiting_{0};
    std::mutex serving_mutex_;
    std::condition_variable serving_changed_;
    // The ticket that may run now.
    std::uint64_t serving_ = 0;
};

// The process's queue, created on first use and never destroyed.
FifoQueue& ggml_fifo_queue();

// Blocks the calling thread until its turn in the process's queue; `is_llm` marks an LLM job.
FifoGuard enter_inner(bool is_llm);

// enter_inner(true): the entry of each LLM request.
FifoGuard enter_llm();

// The process queue's count of waiting LLM entrants.
std::uint64_t llm_waiting_count();

}  // namespace razuvod::engine
