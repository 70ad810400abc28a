#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "runtime/clock.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt {

// A condition a thread can wait for with `select`: a channel readable or closed, a receiver
// gone, a watched value changed, a task finished, a deadline reached. Sources are cheap
// views made by the primitives; they refer to the primitive and must not outlive it.
class Source {
  public:
    struct Ops {
        bool (*ready)(const Source&);
        void (*attach)(const Source&, detail::WaitNode&);
        void (*detach)(const Source&, detail::WaitNode&);
        // When the source needs the waiter to wake at a monotonic instant; may be null.
        std::optional<std::chrono::steady_clock::time_point> (*wake_time)(const Source&);
    };

    Source(const Ops& ops, const void* subject, Instant deadline = {})
        : ops_(&ops), subject_(subject), deadline_(deadline) {}

    bool ready() const { return ops_->ready(*this); }

    const Ops& ops() const { return *ops_; }
    const void* subject() const { return subject_; }
    Instant deadline() const { return deadline_; }

  private:
    const Ops* ops_;
    const void* subject_;
    Instant deadline_;
};

// Waits until at least one source is ready and returns the index of one ready source. The
// wait is level-triggered and consumes nothing: the caller then takes what it wants with a
// non-waiting operation, and whatever it leaves stays ready for the next select.
// Stop-aware: throws TaskAborted when the current task is aborted (see abort_point).

// Prefers the earliest source in the list.
std::size_t select_biased(std::initializer_list<Source> sources);

// Starts looking at a randomly chosen source, so no source can starve the others.
std::size_t select_fair(std::initializer_list<Source> sources);

// Ready once `clock` has reached `deadline`.
Source when_reached(const Clock& clock, Instant deadline);

// Stop-aware sleeps on `clock`.
void sleep_until(const Clock& clock, Instant deadline);
void sleep_for(const Clock& clock, Duration duration);

}  // namespace razuvod::rt
