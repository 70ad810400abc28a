#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/blocking.hpp"
#include "runtime/processors.hpp"

namespace razuvod::rt {

// How many workers ordered_parallel_map starts for `items` items: one per item, at most one per
// logical processor this process may run on.
inline std::size_t parallel_map_workers(std::size_t items) {
    const std::size_t threads = std::max(1u, logical_processors());
    return std::min(items, threads);
}

namespace detail {

// What the workers of one map share; each worker holds it, so it outlives the last of them.
template <class R>
struct ParallelMapState {
    explicit ParallelMapState(std::size_t items, std::size_t workers)
        : results(items), finished(static_cast<std::ptrdiff_t>(workers)) {}

    std::vector<std::optional<R>> results;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::latch finished;
};

}  // namespace detail

// `fn(item)` for every item of the contiguous range `range`, on workers of the blocking pool
// (parallel_map_workers of them, calling `fn` at the same time), the results in the items' order
// whatever order they finish in. The first exception escaping `fn` stops the workers from taking
// further items and is rethrown here. The call returns only once every worker has stopped, also
// when the calling task is aborted meanwhile: the workers use the caller's items and `fn`.
template <class Range, class F>
auto ordered_parallel_map(Range&& range, F fn) {
    const std::span items(range);
    using R = std::invoke_result_t<F&, decltype(items[0])>;
    const std::size_t workers = parallel_map_workers(items.size());
    if (workers == 0) {
        return std::vector<R>{};
    }
    auto state = std::make_shared<detail::ParallelMapState<R>>(items.size(), workers);
    auto work = [state, items, &fn] {
        while (!state->failed.load(std::memory_order_relaxed)) {
            const std::size_t i = state->next.fetch_add(1, std::memory_order_relaxed);
            if (i >= items.size()) {
                break;
            }
            try {
                state->results[i].emplace(fn(items[i]));
            } catch (...) {
                const std::scoped_lock lock(state->failure_mutex);
                if (!state->failure) {
                    state->failure = std::current_exception();
                }
                state->failed.store(true, std::memory_order_relaxed);
            }
        }
        state->finished.count_down();
    };
    for (std::size_t started = 0; started < workers; ++started) {
        try {
            // The handle is dropped: the latch, not a join, tells when the worker is done.
            (void)spawn_blocking(work);
        } catch (...) {
            // The workers started use `fn` until they stop.
            state->failed.store(true, std::memory_order_relaxed);
            state->finished.count_down(static_cast<std::ptrdiff_t>(workers - started));
            state->finished.wait();
            throw;
        }
    }
    state->finished.wait();
    // The failure is taken out of the state: a worker may release the state after the latch, and
    // would then free the exception once the caller is done with it, ordered only by the
    // exception's reference count, which libstdc++ keeps where ThreadSanitizer cannot see it.
    if (std::exception_ptr failure = std::exchange(state->failure, nullptr)) {
        std::rethrow_exception(std::move(failure));
    }
    std::vector<R> results;
    results.reserve(items.size());
    for (std::optional<R>& result : state->results) {
        results.push_back(std::move(*result));
    }
    return results;
}

}  // namespace razuvod::rt
