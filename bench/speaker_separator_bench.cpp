// The VB-HMM speaker separator over a two-hour meeting (one chunk every 2 s, 4 speakers): the
// time to add a chunk once 10 minutes, 1 hour and 2 hours of chunks are in, with the distance
// cache on and off. Each measurement adds the 100 chunks that end at the mark, so it covers 20
// resegmentations.
//
// Arguments: minutes of meeting before the mark's end, cache on (1) or off (0).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "synthetic_meeting.hpp"
#include "transcribe/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace {

using razuvod::engine::COS_CACHE_CAPACITY;
using razuvod::engine::VbHmmConfig;
using razuvod::engine::VbHmmSeparator;
using razuvod::engine::synthetic::MeetingChunk;

constexpr std::size_t CHUNKS_PER_MINUTE = 30;
constexpr std::size_t MEASURED_CHUNKS = 100;

const std::vector<MeetingChunk>& two_hour_meeting() {
    static const std::vector<MeetingChunk> meeting = razuvod::engine::synthetic::synthetic_meeting(
        7, {.speakers = 4, .chunks = 120 * CHUNKS_PER_MINUTE});
    return meeting;
}

void add(VbHmmSeparator& separator, const std::vector<MeetingChunk>& meeting, std::size_t index) {
    auto added = separator.add_features_with_chunk_id(index + 1, meeting[index].voice,
                                                      meeting[index].weight);
    benchmark::DoNotOptimize(added);
}

void BM_VbHmmAddChunk(benchmark::State& state) {
    const auto end = static_cast<std::size_t>(state.range(0)) * CHUNKS_PER_MINUTE;
    const bool cached = state.range(1) != 0;
    const std::vector<MeetingChunk>& meeting = two_hour_meeting();
    for (auto _ : state) {
        state.PauseTiming();
        VbHmmSeparator separator(VbHmmConfig{}, cached ? COS_CACHE_CAPACITY : 0);
        for (std::size_t i = 0; i < end - MEASURED_CHUNKS; ++i) {
            add(separator, meeting, i);
        }
        state.ResumeTiming();
        for (std::size_t i = end - MEASURED_CHUNKS; i < end; ++i) {
            add(separator, meeting, i);
        }
        state.PauseTiming();
        state.counters["speakers"] = static_cast<double>(separator.speaker_count());
        const auto hits = static_cast<double>(separator.cos_cache_hits());
        state.counters["hit_rate"] =
            hits / (hits + static_cast<double>(separator.cos_cache_misses()));
        state.ResumeTiming();
    }
    state.counters["per_chunk"] =
        benchmark::Counter(static_cast<double>(state.iterations() * MEASURED_CHUNKS),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VbHmmAddChunk)
    ->ArgNames({"minutes", "cache"})
    ->ArgsProduct({{10, 60, 120}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
