/*
 * Counts bytes against a fixed limit with one atomic counter. A MemoryHold owns the bytes it took
 * and returns them when destroyed, so moving a hold passes on the duty to give back and leaves the
 * source empty.
 */
#include "rag/store/memory_budget.hpp"

#include <utility>

namespace razuvod::rag {

std::optional<MemoryHold> MemoryBudget::try_hold(std::size_t bytes) {
    if (!take(bytes)) {
        return std::nullopt;
    }
    return MemoryHold(*this, bytes);
}

// Comparing with what is left avoids overflow in held + bytes: with a limit of 100 and 70 held, 40
// is refused because it exceeds 30. When another thread changes the counter first, the exchange
// reloads held and the test runs again. Relaxed order is enough, as the counter guards no other
// data.
bool MemoryBudget::take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - held) {
            return false;
        }
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::give_back(std::size_t bytes) {
    held_.fetch_sub(bytes, std::memory_order_relaxed);
}

MemoryHold::MemoryHold(MemoryHold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryHold& MemoryHold::operator=(MemoryHold&& other) noexcept {
    if (this != &other) {
        // What this hold had taken goes back first; overwriting the fields without that would
        // leave those bytes counted for good.
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryHold::~MemoryHold() {
    release();
}

bool MemoryHold::grow(std::size_t bytes) {
    // A default-made or moved-from hold has no budget and cannot grow.
    if (budget_ == nullptr || !budget_->take(bytes)) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

void MemoryHold::release() {
    if (budget_ != nullptr) {
        budget_->give_back(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }
}

MemoryBudget& table_copy_budget() {
    static MemoryBudget budget(TABLE_COPY_BUDGET_BYTES);
    return budget;
}

MemoryBudget& full_text_cache_budget() {
    static MemoryBudget budget(FULL_TEXT_CACHE_BUDGET_BYTES);
    return budget;
}

}  // namespace razuvod::rag
