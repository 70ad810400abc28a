#pragma once

#include "error_stack/location.hpp"

namespace razuvod::testing {

// Made-up call sites, so that expected caller lists and texts are fixed.
inline constexpr Location kA("a.cpp", 10, 5);
inline constexpr Location kB("b.cpp", 20, 1);
inline constexpr Location kC("c.cpp", 30, 7);

}  // namespace razuvod::testing
