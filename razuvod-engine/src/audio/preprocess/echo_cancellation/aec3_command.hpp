#pragma once

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "error_stack/result.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::engine {

// A far-end chunk (any length, interleaved) ending at `end` on the global time line.
struct Aec3RenderCmd {
    std::chrono::nanoseconds end{};
    std::vector<float> samples;
};

// One near-end frame at global frame index `index`; the reply carries the samples to use
// (processed or not) or why there are none.
struct Aec3CaptureCmd {
    std::int64_t index = 0;
    std::vector<float> samples;
    rt::OneshotSender<Result<std::vector<float>>> reply;
};

// Back to the waiting state with a fresh canceller.
struct Aec3ResetCmd {
    rt::OneshotSender<Result<void>> reply;
};

using Aec3Cmd = std::variant<Aec3RenderCmd, Aec3CaptureCmd, Aec3ResetCmd>;

}  // namespace razuvod::engine
