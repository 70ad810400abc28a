#pragma once

#include <atomic>
#include <memory>

namespace razuvod::engine {

// An on/off switch that its owner flips while stages read it, such as a pipeline's
// audio-preprocessing flag. A null flag means "always on" to the stages that take one.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline bool flag_on(const SharedFlag& flag) {
    return !flag || flag->load(std::memory_order_relaxed);
}

}  // namespace razuvod::engine
