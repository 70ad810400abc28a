#pragma once

// The start-up reporters of the micro-benchmarks: each tells the front-end once, through
// "bench-microbench-completed-event", that its benchmark has ended.

#include "bench/bench_sources.hpp"
#include "commands/app_handle.hpp"
#include "events/model_events.hpp"
#include "runtime/watch.hpp"

namespace razuvod::app::initialize {

// Spawns one detached reporter task per benchmark (LLM and speech model), each with its own
// copy of `app`. Never fails; call once, after the engine has started its micro-benchmarks.
void setup_microbench(const AppHandle& app,
                      const bench::BenchSources& sources = bench::BenchSources::engine());

// One reporter's work: emits the event when `state` is (or becomes) finished and returns; returns
// without an event when the state's writers are gone first. A failed emit is dropped.
void report_microbench_completion(const AppHandle& app, events::MicrobenchKind kind,
                                  rt::WatchReceiver<engine::BenchWatchState> state);

}  // namespace razuvod::app::initialize
