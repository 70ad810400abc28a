/*
 * Draws the index from a generator that each thread seeds on first use, so callers share no state.
 */
#include "runtime/random_pick.hpp"

#include <random>

namespace razuvod::rt::detail {

std::size_t random_index(std::size_t count) {
    // For 0, count - 1 would wrap round to the largest std::size_t.
    if (count <= 1) {
        return 0;
    }
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

}  // namespace razuvod::rt::detail
