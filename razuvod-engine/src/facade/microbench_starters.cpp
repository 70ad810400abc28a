/*
 * Wraps the two benchmark start functions in callables, so building the pair starts nothing until
 * one is invoked.
 */
#include "facade/microbench_starters.hpp"

#include "llm/provider/llama_cpp/microbench/microbench.hpp"
#include "services/whisper_microbench/whisper_microbench.hpp"

namespace razuvod::engine {

MicrobenchStarters microbench_starters() {
    // A start that yields no handle gives a default-constructed one, so callers get a plain
    // JoinHandle either way.
    return MicrobenchStarters{
        [] { return llm::start_microbench().value_or(rt::JoinHandle<void>{}); },
        [] { return start_whisper_microbench().value_or(rt::JoinHandle<void>{}); },
    };
}

}  // namespace razuvod::engine
