#pragma once

#include <cmath>

namespace razuvod::rag {

// Whether a hit scored `a` ranks before one scored `b`: higher scores first, and a score that is
// not a number after every number. Every NaN ranks alike, so sorts stay well defined on them.
inline bool score_ranks_before(float a, float b) noexcept {
    if (std::isnan(a)) {
        return false;
    }
    return std::isnan(b) || a > b;
}

}  // namespace razuvod::rag
