/*
 * Rereads a watched count after each change until it is zero or the deadline passes.
 */
#include "runtime/wait_for_zero.hpp"

#include "runtime/select.hpp"

namespace razuvod::rt {

bool wait_for_zero(WatchReceiver<std::size_t>& count, const Clock& clock, Duration bound) {
    const Instant deadline = clock.deadline_after(bound).value_or(Instant::max());
    // Marking the value seen as it is read means a later change makes the source ready, so none is
    // missed.
    while (count.get_and_mark_seen() > 0) {
        // Index 1 is the deadline; being listed second, it loses to an unseen change.
        if (select_biased({count.when_changed(), when_reached(clock, deadline)}) == 1) {
            return false;
        }
    }
    return true;
}

}  // namespace razuvod::rt
