#pragma once

#include <cstddef>

namespace razuvod::rt::detail {

// A uniformly chosen index below `count` (0 when count is 0), from a per-thread generator;
// used where a wait must pick fairly among ready sources.
std::size_t random_index(std::size_t count);

}  // namespace razuvod::rt::detail
