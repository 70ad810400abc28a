// Japanese punctuation of a 300-character text: run_punctuation_modifier (segmentation, three
// passes, each one model run with its softmax and mark choice) beside the three bare session runs
// of the same ids, on a generated model of the real shapes ([1, 512] -> [1, 512, 32768]). The
// bare sessions are built once, so both sides find ONNX Runtime's memory arena warm: one with
// ONNX Runtime's default options (its threads spin between runs), one with the options ours is
// built with (PUNCTUATION_SESSION_OPTIONS, spinning off), so the cost of that choice shows. The
// processor time is the whole process's, ONNX Runtime's threads included.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ort/session.hpp"
#include "ort/tensor.hpp"
#include "punctuation_fixture.hpp"

namespace {

using namespace razuvod;                                 // NOLINT(google-build-using-namespace)
using namespace razuvod::engine::proofreading;           // NOLINT(google-build-using-namespace)
using namespace razuvod::engine::proofreading::testing;  // NOLINT(google-build-using-namespace)

// About 300 characters of meeting talk.
std::string text_of_300_characters() {
    const std::string sentence =
        "今日の会議では来月の予定について話し合いましたが結論は次回に持ち越しになりました"
        "担当者は資料を準備して関係者に共有することになっています";
    std::string text;
    while (text.size() < 300 * 3) {
        text += sentence;
    }
    return text;
}

const std::string& text() {
    static const std::string value = text_of_300_characters();
    return value;
}

BertInference& model() {
    static BertInference value = [] {
        auto made = make_model(vocabulary_json({text()}, {{"は", COMMA}, {"た", STOP}}),
                               PUNCTUATION_BENCH_MODEL);
        if (!made) {
            throw std::runtime_error(made.error().to_string());
        }
        return *std::move(made);
    }();
    return value;
}

ort::Session session_of(const ort::SessionOptions& options) {
    auto made = ort::Session::from_memory(read_bytes(PUNCTUATION_BENCH_MODEL), options);
    if (!made) {
        throw std::runtime_error(made.error().message());
    }
    return *std::move(made);
}

// A session of the same model bytes with ONNX Runtime's default options.
const ort::Session& default_session() {
    static const ort::Session value = session_of({});
    return value;
}

// A session of the same model bytes with the options BertInference builds its own with.
const ort::Session& our_options_session() {
    static const ort::Session value = session_of(PUNCTUATION_SESSION_OPTIONS);
    return value;
}

void BM_RunPunctuationModifier(benchmark::State& state) {
    const BertInference& inference = model();
    for (auto _ : state) {
        auto punctuated = run_punctuation_modifier(inference, text());
        if (!punctuated) {
            state.SkipWithError(punctuated.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(punctuated->data());
    }
}
BENCHMARK(BM_RunPunctuationModifier)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Three bare runs of the text's ids on `session`; `read` is handed the ids and the logits after
// each.
template <class Read>
void three_session_runs(benchmark::State& state, const ort::Session& session, Read&& read) {
    const auto input = model().encode(text());
    if (!input) {
        state.SkipWithError(input.error().to_string().c_str());
        return;
    }
    const std::array<std::int64_t, 2> shape = {1, static_cast<std::int64_t>(PUNCTUATION_WINDOW)};
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass) {
            auto ids = ort::Tensor::from_i64(input->ids, shape);
            auto mask = ort::Tensor::from_i64(input->mask, shape);
            auto outputs = session.run({{"input_ids", *ids}, {"attention_mask", *mask}});
            if (!outputs) {
                state.SkipWithError("the session run failed");
                return;
            }
            const std::span<const float> logits = *outputs->front().f32_values();
            benchmark::DoNotOptimize(logits.data());
            read(input->ids, logits);
        }
    }
}

void BM_ThreeSessionRuns(benchmark::State& state) {
    three_session_runs(state, default_session(), [](const auto&, std::span<const float>) {});
}
BENCHMARK(BM_ThreeSessionRuns)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ThreeSessionRunsOurOptions(benchmark::State& state) {
    three_session_runs(state, our_options_session(), [](const auto&, std::span<const float>) {});
}
BENCHMARK(BM_ThreeSessionRunsOurOptions)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The least any pass must do beside its run: read the logit row of every mask once. Here libc
// copies each into one buffer the size of a row, at the speed memory gives.
void BM_ThreeSessionRunsReadingMaskedRows(benchmark::State& state) {
    std::vector<float> buffer;
    three_session_runs(
        state, default_session(), [&](const auto& ids, std::span<const float> logits) {
            const std::size_t columns = logits.size() / PUNCTUATION_WINDOW;
            buffer.resize(columns);
            for (std::size_t position = 0; position < PUNCTUATION_WINDOW; ++position) {
                if (ids[position] == 4) {  // "[MASK]"
                    std::memcpy(buffer.data(), logits.data() + position * columns,
                                columns * sizeof(float));
                    benchmark::DoNotOptimize(buffer.data());
                }
            }
        });
}
BENCHMARK(BM_ThreeSessionRunsReadingMaskedRows)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
