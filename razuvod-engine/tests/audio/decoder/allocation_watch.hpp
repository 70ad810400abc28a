#pragma once

// What the program holds through operator new, for measuring what a decoder reserves. The test
// program that links allocation_watch.cpp replaces the global operator new and delete; they count
// the usable size of every block.

#include <cstddef>

namespace razuvod::engine::testing {

// The most bytes held at once since construction, above what was held at construction.
class AllocationWatch {
  public:
    AllocationWatch();
    std::size_t peak_bytes() const;

  private:
    std::size_t base_;
};

// While alive, an operator new that would hold more than `limit` bytes above what was held at
// construction throws std::bad_alloc.
class AllocationBudget {
  public:
    explicit AllocationBudget(std::size_t limit);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;
};

}  // namespace razuvod::engine::testing
