#pragma once

#include <chrono>
#include <functional>

#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine {

// Starts one micro-benchmark as a task on the blocking pool and returns its handle. The
// benchmark gives way (ends early) once real work has requested the GPU.
using MicrobenchStart = std::move_only_function<rt::JoinHandle<void>()>;

// How the engine starts its two micro-benchmarks: the LLM one and the speech-model one.
struct MicrobenchStarters {
    MicrobenchStart llm;
    MicrobenchStart whisper;
};

// The tasks of the running micro-benchmarks; an empty handle is one that was not started.
struct MicrobenchHandles {
    rt::JoinHandle<void> llm;
    rt::JoinHandle<void> whisper;
};

// How long stopping the micro-benchmarks waits for them, both together.
inline constexpr std::chrono::seconds MICROBENCH_STOP_TIMEOUT{5};

// Starts the LLM micro-benchmark, then the speech-model one.
MicrobenchHandles start_microbenches(MicrobenchStarters starters);

// Requests real-work priority, so running benchmarks stop, then waits for both at once, up to
// MICROBENCH_STOP_TIMEOUT on `clock`. A benchmark still running then is left to end by itself
// with a WARN "microbench did not finish within timeout"; one that broke gives a WARN
// "microbench join failed: {}". Each WARN names the benchmark in its field `bench` ("llm" or
// "whisper"). Never fails.
void stop_microbenches(MicrobenchHandles handles, const rt::Clock& clock);

}  // namespace razuvod::engine
