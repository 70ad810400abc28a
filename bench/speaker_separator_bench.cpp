// The speaker separators over a four-hour meeting (one chunk every 2 s, 4 speakers), once 10
// minutes, 1, 2 (and for the online separator 4) hours of chunks are in.
//
// VB-HMM: the time to add a chunk, with the distance cache on and off. Each measurement adds the
// 100 chunks that end at the mark, so it covers 20 resegmentations. Arguments: minutes of
// meeting before the mark's end, cache on (1) or off (0).
//
// Online: the time to add the chunk that ends at the mark, which runs a mini-batch; "of_audio"
// is that time over the 20 s of audio between two mini-batches. Beside it, the reference: HDBSCAN
// over the same micro-clusters with every distance in the direct form, one pair at a time.
// Argument: minutes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <vector>

#include "direct_form_hdbscan.hpp"
#include "synthetic_meeting.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace {

using razuvod::engine::COS_CACHE_CAPACITY;
using razuvod::engine::HdbscanMiniBatchConfigCS;
using razuvod::engine::HdbscanParams;
using razuvod::engine::NormalizedVec;
using razuvod::engine::OnlineSpeakerSeparator;
using razuvod::engine::SpeakerSeparator;
using razuvod::engine::VbHmmConfig;
using razuvod::engine::VbHmmSeparator;
using razuvod::engine::synthetic::MeetingChunk;

constexpr std::size_t CHUNKS_PER_MINUTE = 30;
constexpr std::size_t MEASURED_CHUNKS = 100;

// The first two hours are those of the two-hour meeting of the same seed.
const std::vector<MeetingChunk>& four_hour_meeting() {
    static const std::vector<MeetingChunk> meeting = razuvod::engine::synthetic::synthetic_meeting(
        7, {.speakers = 4, .chunks = 240 * CHUNKS_PER_MINUTE});
    return meeting;
}

void add(SpeakerSeparator& separator, const std::vector<MeetingChunk>& meeting, std::size_t index) {
    auto added = separator.add_features_with_chunk_id(index + 1, meeting[index].voice,
                                                      meeting[index].weight);
    benchmark::DoNotOptimize(added);
}

void BM_VbHmmAddChunk(benchmark::State& state) {
    const auto end = static_cast<std::size_t>(state.range(0)) * CHUNKS_PER_MINUTE;
    const bool cached = state.range(1) != 0;
    const std::vector<MeetingChunk>& meeting = four_hour_meeting();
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

constexpr std::size_t ONLINE_MARKS[] = {10, 60, 120, 240};

// The online separator just before each mark's last chunk, from one pass over the meeting that
// goes only as far as the marks asked for so far.
const OnlineSpeakerSeparator& online_before_mark(std::size_t minutes) {
    static OnlineSpeakerSeparator running(HdbscanMiniBatchConfigCS{});
    static std::size_t added = 0;
    static std::map<std::size_t, OnlineSpeakerSeparator> taken;
    const std::vector<MeetingChunk>& meeting = four_hour_meeting();
    while (!taken.contains(minutes)) {
        add(running, meeting, added);
        ++added;
        for (const std::size_t mark : ONLINE_MARKS) {
            if (added + 1 == mark * CHUNKS_PER_MINUTE) {
                taken.emplace(mark, running);
            }
        }
    }
    return taken.at(minutes);
}

void BM_OnlineMiniBatch(benchmark::State& state) {
    const auto minutes = static_cast<std::size_t>(state.range(0));
    const std::vector<MeetingChunk>& meeting = four_hour_meeting();
    const OnlineSpeakerSeparator& before = online_before_mark(minutes);
    for (auto _ : state) {
        state.PauseTiming();
        OnlineSpeakerSeparator separator = before;
        state.ResumeTiming();
        add(separator, meeting, minutes * CHUNKS_PER_MINUTE - 1);
        state.PauseTiming();
        state.counters["micro_clusters"] = static_cast<double>(separator.micro_clusters().size());
        state.counters["stable_entries"] = static_cast<double>(separator.stable_clusters().size());
        state.counters["speakers"] = static_cast<double>(separator.speaker_count());
        state.ResumeTiming();
    }
    constexpr double AUDIO_BETWEEN_MINI_BATCHES_S = 20.0;
    state.counters["of_audio"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * AUDIO_BETWEEN_MINI_BATCHES_S,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OnlineMiniBatch)
    ->ArgName("minutes")
    ->Arg(10)
    ->Arg(60)
    ->Arg(120)
    ->Arg(240)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The reference: the direct-form HDBSCAN over the micro-cluster centroids the mark's mini-batch
// clusters.
void BM_DirectFormClustering(benchmark::State& state) {
    const auto minutes = static_cast<std::size_t>(state.range(0));
    const std::size_t last = minutes * CHUNKS_PER_MINUTE - 1;
    OnlineSpeakerSeparator separator = online_before_mark(minutes);
    separator.online_update_micro_clusters(last + 1,
                                           NormalizedVec(four_hour_meeting()[last].voice).vec);
    std::vector<std::vector<float>> centroids;
    for (const razuvod::engine::MicroCluster& cluster : separator.micro_clusters()) {
        centroids.push_back(cluster.centroid.vec);
    }
    const HdbscanMiniBatchConfigCS config;
    const HdbscanParams params{.min_cluster_size = config.min_cluster_size,
                               .min_samples = config.min_samples};
    for (auto _ : state) {
        auto clustering = razuvod::engine::direct_form::cluster(centroids, params);
        benchmark::DoNotOptimize(clustering);
    }
    state.counters["micro_clusters"] = static_cast<double>(centroids.size());
}
BENCHMARK(BM_DirectFormClustering)
    ->ArgName("minutes")
    ->Arg(10)
    ->Arg(60)
    ->Arg(120)
    ->Arg(240)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
