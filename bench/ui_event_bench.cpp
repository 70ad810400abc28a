// Emitting one LLM stream token as a UI event into the headless host's sink (registry lookup,
// JSON written by our writer, the sink's name check and record) beside writing the same JSON
// with nlohmann::json, in one run.

#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "events/events.hpp"
#include "events/llm_events.hpp"
#include "events/recording_event_sink.hpp"

namespace {

using razuvod::app::AppHandle;
using razuvod::app::ManagedState;
using razuvod::app::RecordingEventSink;
namespace events = razuvod::app::events;

const std::string STREAM_KEY = "summary-3f2a9c1e-5b7d-4e0a-9c4b-2d1e8f6a7b90";
const std::string TOKEN = "議事録の";

// Each run records at most this many events, so the sink's memory stays small.
constexpr std::int64_t EMITS_PER_RUN = 200'000;

void BM_EmitIntoHeadlessSink(benchmark::State& state) {
    AppHandle app{std::make_shared<ManagedState>(), std::make_shared<RecordingEventSink>()};
    events::events().mount(app);
    for (auto _ : state) {
        auto emitted = events::emit(app, events::LLMStreamEvent{STREAM_KEY, TOKEN});
        benchmark::DoNotOptimize(emitted);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitIntoHeadlessSink)->Iterations(EMITS_PER_RUN);

void BM_NlohmannWrite(benchmark::State& state) {
    for (auto _ : state) {
        const nlohmann::json payload = {{"streamKey", STREAM_KEY}, {"choice", TOKEN}};
        std::string text = payload.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NlohmannWrite)->Iterations(EMITS_PER_RUN);

}  // namespace

BENCHMARK_MAIN();
