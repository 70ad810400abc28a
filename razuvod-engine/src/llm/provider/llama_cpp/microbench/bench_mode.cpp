/*
 * Estimates how fast a device would run a model by timing the matrix products of one layer. A
 * profile run splits its budget between prefill and decode, measures each and combines the two
 * rates into a score. Each measurement builds a graph, runs passes against a deadline and divides
 * the tokens done by the time taken. Checks for real work come between the steps, and a failed
 * check ends the run with its error.
 */
#include "llm/provider/llama_cpp/microbench/bench_mode.hpp"

#include <algorithm>

#include "error_stack/result.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "ggml_util/microbench_graph.hpp"
#include "llm/provider/llama_cpp/microbench/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {
namespace {

// A mode with less than 50 ms is not measured and reports a rate of 0, which is not an error.
constexpr BudgetSeconds MIN_BUDGET{0.05f};

using Clock = MicrobenchGraph::Clock;

// One layer's products for `tokens` tokens: the attention projections, and the feed-forward
// gate, up and down products.
std::expected<void, MicrobenchError> build_layer(MicrobenchGraph& graph, const MicrobenchProfile& p,
                                                 std::int64_t tokens) {
    const std::int64_t n_embd = p.n_embd;
    ggml_tensor* x = RZ_TRY(graph.tensor("x", n_embd, tokens));
    // Query, key and value share one matrix three times as wide, so a single product covers all
    // three: an n_embd of 1024 gives 3072 outputs per token.
    ggml_tensor* w_qkv = RZ_TRY(graph.tensor("weights", n_embd, 3 * n_embd));
    ggml_tensor* w_o = RZ_TRY(graph.tensor("weights", n_embd, n_embd));
    ggml_tensor* w_gate = RZ_TRY(graph.tensor("weights", n_embd, p.n_ff));
    ggml_tensor* w_up = RZ_TRY(graph.tensor("weights", n_embd, p.n_ff));
    ggml_tensor* w_down = RZ_TRY(graph.tensor("weights", p.n_ff, n_embd));
    ggml_tensor* qkv = RZ_TRY(graph.mul_mat(w_qkv, x, true));
    ggml_tensor* o = RZ_TRY(graph.mul_mat(w_o, x, true));
    ggml_tensor* gate = RZ_TRY(graph.mul_mat(w_gate, x, true));
    ggml_tensor* up = RZ_TRY(graph.mul_mat(w_up, x, true));
    // The down projection takes the gate product, n_ff values per token, and brings it back to
    // n_embd. That is why gate is missing from the list below: down already depends on it.
    ggml_tensor* down = RZ_TRY(graph.mul_mat(w_down, gate, false));
    return graph.allocate({qkv, o, up, down});
}

std::expected<float, MicrobenchError> measure(const GGMLDeviceInfo& device,
                                              const MicrobenchProfile& profile, MicrobenchMode mode,
                                              BudgetSeconds budget) {
    const auto graph = RZ_TRY(MicrobenchGraph::open(device));
    const std::int64_t tokens = tokens_per_pass(mode);
    RZ_TRY(build_layer(*graph, profile, tokens));
    // The deadline is set after the graph is built, so opening the device and allocating take
    // nothing from the measuring time.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(budget);
    const auto timed = RZ_TRY(graph->time_passes(profile.n_layers, deadline));

    const std::uint64_t tokens_done = timed.passes * static_cast<std::uint64_t>(tokens);
    // The floor of one microsecond keeps the division below from dividing by zero. As an example,
    // 10 passes of 512 tokens in 2 seconds give 2560 tokens per second.
    const double seconds = std::max(std::chrono::duration<double>(timed.elapsed).count(), 0.000001);
    const auto tps = static_cast<float>(static_cast<double>(tokens_done) / seconds);
    RZ_DEBUG(
        LLAMA_MICROBENCH_LOG_TARGET,
        log::Fields({{"profile", profile.name},
                     {"mode", mode_name(mode)},
                     {"tokens_done", tokens_done},
                     {"elapsed_ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(timed.elapsed).count()},
                     {"tps", tps}}),
        "LLM microbench mode done");
    return tps;
}

}  // namespace

std::expected<float, MicrobenchError> bench_mode(const GGMLDeviceInfo& device,
                                                 const MicrobenchProfile& profile,
                                                 MicrobenchMode mode, BudgetSeconds budget) {
    if (budget < MIN_BUDGET) {
        return 0.0f;
    }
    RZ_TRY(check_real_work_priority());
    // Entered only after the priority check has passed, and held until measure has returned and
    // its graph handle is gone.
    GgmlWorkSection section(GgmlWorkSection::Kind::Microbenchmark);
    return measure(device, profile, mode, budget);
}

std::expected<LlmMicrobenchProfileResult, MicrobenchError> bench_profile_on_device(
    const GGMLDeviceInfo& device, const MicrobenchProfile& profile, BudgetSeconds budget) {
    // A budget of 5 s gives 3 s to prefill and 2 s to decode. With 0.1 s, prefill still runs on
    // 0.06 s, but decode gets 0.04 s, falls below the minimum and reports 0.
    const BudgetSeconds prefill_budget = budget * 0.6f;
    const BudgetSeconds decode_budget = budget * 0.4f;
    const auto started = Clock::now();
    RZ_TRY(check_real_work_priority());
    const float prefill =
        RZ_TRY(bench_mode(device, profile, MicrobenchMode::Prefill, prefill_budget));
    // bench_mode checks priority only when its budget is large enough, so this check also covers a
    // decode that would be skipped.
    RZ_TRY(check_real_work_priority());
    const float decode = RZ_TRY(bench_mode(device, profile, MicrobenchMode::Decode, decode_budget));
    const float score = combined_score(prefill, decode);
    RZ_DEBUG(LLAMA_MICROBENCH_LOG_TARGET,
             log::Fields({{"profile", profile.name},
                          {"prefill_tps", clean_rate(prefill)},
                          {"decode_tps", clean_rate(decode)},
                          {"combined", score}}),
             "Computed microbench combined score");
    // Covers the whole run, graph building included, cut to whole milliseconds. The result carries
    // the rates as measured; clean_rate is applied only for the log.
    const auto elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return LlmMicrobenchProfileResult{profile, elapsed_ms, prefill, decode, score};
}

}  // namespace razuvod::engine::llm
