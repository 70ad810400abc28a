#pragma once

#include "engine/microbench.hpp"

namespace razuvod::engine {

// The engine's two micro-benchmarks as start_microbenches takes them: the LLM one and the
// speech-model one, each started at most once per process (an empty handle otherwise).
MicrobenchStarters microbench_starters();

}  // namespace razuvod::engine
