/*
 * Replaces the global operator new and delete so that the blocks they hand out are counted, and
 * can be refused, across the program. The allocating forms go through take, which checks the
 * limit, adds to the live total and raises the peak; the releasing forms go through give, which
 * subtracts the same size. AllocationWatch and AllocationBudget hold no counters of their own:
 * they read and set the shared atomics, so they affect one another across threads and scopes.
 */
#include "allocation_watch.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
// An absolute ceiling on g_live, not an allowance; the maximum value means no limit.
std::atomic<std::size_t> g_limit{std::numeric_limits<std::size_t>::max()};

void* take(std::size_t size, std::size_t alignment) noexcept {
    // operator new must return a real pointer even for zero bytes, while malloc(0) may return
    // null, which would read as a failure here.
    if (size == 0)
        size = 1;
    std::size_t live = g_live.load();
    // Comparing size first keeps the subtraction from wrapping. With a limit of 1000 and 900 live,
    // a request for 200 is refused because 900 > 800.
    if (size > g_limit.load() || live > g_limit.load() - size)
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 128.
    // An alignment of 0, passed by the plain forms, takes the malloc branch.
    void* block =
        alignment <= alignof(std::max_align_t)
            ? std::malloc(size)
            : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr)
        return nullptr;
    // fetch_add returns the total before the addition, so the size is added again to get the total
    // including this block.
    live = g_live.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void give(void* block) noexcept {
    if (block == nullptr)
        return;
    // The size has to be read before the block is freed.
    g_live.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

void* take_or_throw(std::size_t size, std::size_t alignment) {
    void* block = take(size, alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return take_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return take_or_throw(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return take_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return take_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return take(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return take(size, static_cast<std::size_t>(alignment));
}

// One release path serves all the forms, since free accepts blocks from both malloc and
// aligned_alloc; the size and alignment arguments are not needed.
void operator delete(void* block) noexcept {
    give(block);
}
void operator delete[](void* block) noexcept {
    give(block);
}
void operator delete(void* block, std::size_t) noexcept {
    give(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    give(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    give(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    give(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    give(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    give(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    give(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    give(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    give(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    give(block);
}

namespace razuvod::engine::testing {

// The peak is shared, so constructing a watch restarts it for any earlier one: read the earlier
// peak first.
AllocationWatch::AllocationWatch() : base_(g_live.load()) {
    g_peak.store(base_);
}

std::size_t AllocationWatch::peak_bytes() const {
    std::size_t peak = g_peak.load();
    // A later watch may have restarted the peak below this base; the result is then 0 instead of a
    // wrapped difference.
    return peak > base_ ? peak - base_ : 0;
}

AllocationBudget::AllocationBudget(std::size_t limit) {
    g_limit.store(g_live.load() + limit);
}

AllocationBudget::~AllocationBudget() {
    // Removes the limit altogether rather than restoring a previous one, so budgets do not nest.
    g_limit.store(std::numeric_limits<std::size_t>::max());
}

}  // namespace razuvod::engine::testing
