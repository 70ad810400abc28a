/*
 * Works as a ticket lock: take_ticket() draws a number from an atomic counter, wait_turn() sleeps
 * until serving_ reaches it, and destroying the returned guard moves serving_ on by one. A null
 * queue_ marks a guard or ticket whose duty has passed elsewhere, so its destructor does nothing.
 */
#include "ggml_util/ggml_queue.hpp"

#include <limits>
#include <utility>

namespace razuvod::engine {

FifoGuard::FifoGuard(FifoGuard&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}

FifoGuard::~FifoGuard() {
    if (queue_ != nullptr) {
        queue_->release();
    }
}

FifoTicket::FifoTicket(FifoTicket&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)),
      number_(other.number_),
      is_llm_(other.is_llm_) {}

FifoTicket::~FifoTicket() {
    if (queue_ != nullptr) {
        FifoQueue* queue = queue_;
        // The guard is released at once, admitting the next ticket.
        [[maybe_unused]] const FifoGuard passed_on = queue->wait_turn(std::move(*this));
    }
}

FifoTicket FifoQueue::take_ticket(bool is_llm) {
    // Concurrent callers get different numbers from the atomic increment. The first ticket is 0,
    // equal to the initial serving_, so it is admitted without waiting.
    const std::uint64_t number = next_ticket_.fetch_add(1, std::memory_order_acq_rel);
    if (is_llm) {
        llm_waiting_.fetch_add(1, std::memory_order_acq_rel);
    }
    return FifoTicket(this, number, is_llm);
}

FifoGuard FifoQueue::wait_turn(FifoTicket ticket) {
    // Marks the ticket as used. Otherwise its destructor would enter wait_turn() again for the
    // same number and release the turn while the caller's guard still counts on it.
    ticket.queue_ = nullptr;
    std::unique_lock lock(serving_mutex_);
    serving_changed_.wait(lock, [&] { return serving_ == ticket.number_; });
    if (ticket.is_llm_) {
        llm_waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
    return FifoGuard(this);
}

void FifoQueue::release() {
    {
        std::lock_guard lock(serving_mutex_);
        if (serving_ != std::numeric_limits<std::uint64_t>::max()) {
            ++serving_;
        }
    }
    serving_changed_.notify_all();
}

FifoQueue& ggml_fifo_queue() {
    // Never destroyed: threads may still use the queue while the process exits.
    static FifoQueue* const queue = new FifoQueue;
    return *queue;
}

FifoGuard enter_inner(bool is_llm) {
    return ggml_fifo_queue().enter(is_llm);
}

FifoGuard enter_llm() {
    return enter_inner(true);
}

std::uint64_t llm_waiting_count() {
    return ggml_fifo_queue().llm_waiting_count();
}

}  // namespace razuvod::engine
