/*
 * Blocks a thread until one of several sources is ready, and builds deadlines and sleeps on that
 * same path. A select first checks its sources without registering; if none is ready, it attaches
 * one waiter to them all and alternates between checking and sleeping. The biased and fair forms
 * differ only in where each check starts.
 */
#include "runtime/select.hpp"

#include <algorithm>
#include <exception>
#include <stop_token>

#include "runtime/random_pick.hpp"
#include "runtime/source_registration.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {

namespace detail {

// Adapts a clock to the source operations: the subject pointer is the Clock that when_reached
// stored, which is what makes the cast valid.
struct DeadlineAccess {
    static const Clock& clock(const Source& source) {
        return *static_cast<const Clock*>(source.subject());
    }
    static bool ready(const Source& source) { return clock(source).now() >= source.deadline(); }
    static void attach(const Source& source, WaitNode& node) {
        clock(source).attach(node, source.deadline());
    }
    static void detach(const Source& source, WaitNode& node) { clock(source).detach(node); }
    static std::optional<std::chrono::steady_clock::time_point> wake_time(const Source& source) {
        return clock(source).wake_time(source.deadline());
    }
};

}  // namespace detail

namespace {

constexpr Source::Ops deadline_ops{
    &detail::DeadlineAccess::ready,
    &detail::DeadlineAccess::attach,
    &detail::DeadlineAccess::detach,
    &detail::DeadlineAccess::wake_time,
};

std::size_t select_from(std::initializer_list<Source> list, std::size_t start) {
    const Source* sources = list.begin();
    const std::size_t count = list.size();
    abort_point();
    if (auto ready = detail::first_ready(sources, count, start)) {
        return *ready;
    }

    detail::Waiter waiter;
    detail::Registration registration(sources, count, waiter);
    const std::stop_token stop = current_stop_token();
    // Declared after the waiter and so destroyed before it: the stop_callback destructor waits for
    // a callback running on another thread, which therefore cannot touch a dead waiter.
    std::stop_callback wake_on_stop(stop, [&waiter] { waiter.notify(); });
    const auto wake_at = detail::earliest_wake(sources, count);
    for (;;) {
        // Checked again once attached, because a source that became ready between the first check
        // and the registration had no waiter of ours to notify.
        if (auto ready = detail::first_ready(sources, count, start)) {
            return *ready;
        }
        // Comes after the check, so a source that is ready wins over an abort that arrived while
        // blocked.
        abort_point();
        waiter.wait(wake_at);
    }
}

}  // namespace

std::size_t select_biased(std::initializer_list<Source> sources) {
    return select_from(sources, 0);
}

std::size_t select_fair(std::initializer_list<Source> sources) {
    return select_from(sources, detail::random_index(sources.size()));
}

Source when_reached(const Clock& clock, Instant deadline) {
    return Source(deadline_ops, &clock, deadline);
}

void sleep_until(const Clock& clock, Instant deadline) {
    select_biased({when_reached(clock, deadline)});
}

void sleep_for(const Clock& clock, Duration duration) {
    if (auto deadline = clock.deadline_after(duration)) {
        sleep_until(clock, *deadline);
    } else {
        sleep_until(clock, Instant::max());
    }
}

}  // namespace razuvod::rt
