#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace razuvod::rag {

class MemoryHold;

// A number of bytes that holders take from and give back, never more than its limit in all: what
// the retrieval loop's kept searchers hold in memory between searches has one bound for all of
// them, however many are kept. Thread-safe.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // `bytes` held until the hold is dropped, or none when they do not fit beside what is held.
    std::optional<MemoryHold> try_hold(std::size_t bytes);

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

  private:
    friend class MemoryHold;

    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);

    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

// Bytes taken from a budget, given back when the hold is dropped.
class MemoryHold {
  public:
    MemoryHold() = default;
    MemoryHold(MemoryHold&& other) noexcept;
    MemoryHold& operator=(MemoryHold&& other) noexcept;
    ~MemoryHold();

    // Takes `bytes` more; false, holding what it held, when they do not fit.
    bool grow(std::size_t bytes);
    std::size_t bytes() const { return bytes_; }

  private:
    friend class MemoryBudget;
    MemoryHold(MemoryBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
    void release();

    MemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

// The rows of vector tables kept in memory for exact scans, over every store of the process.
inline constexpr std::size_t TABLE_COPY_BUDGET_BYTES = std::size_t{256} << 20;
// The page caches of the full-text read connections kept between searches, over every store of
// the process.
inline constexpr std::size_t FULL_TEXT_CACHE_BUDGET_BYTES = std::size_t{256} << 20;

MemoryBudget& table_copy_budget();
MemoryBudget& full_text_cache_budget();

}  // namespace razuvod::rag
