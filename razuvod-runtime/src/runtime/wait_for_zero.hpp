#pragma once

#include <cstddef>

#include "runtime/clock.hpp"
#include "runtime/watch.hpp"

namespace razuvod::rt {

// Waits until the watched count is zero, or until `bound` has passed on `clock`; whether it
// reached zero.
bool wait_for_zero(WatchReceiver<std::size_t>& count, const Clock& clock, Duration bound);

}  // namespace razuvod::rt
