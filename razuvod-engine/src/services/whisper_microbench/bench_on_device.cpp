/*
 * Measures how many encoder frames per second one ggml device handles. The entry point turns away
 * tiny budgets, checks whether real work wants the GPU and holds a work section while measure
 * builds a graph of one layer's matrix products and times it. Errors from each step pass up
 * unchanged through RZ_TRY, so a cancellation reaches the caller as such.
 */
#include "services/whisper_microbench/bench_on_device.hpp"

#include <algorithm>

#include "error_stack/result.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "ggml_util/microbench_graph.hpp"
#include "log/log.hpp"
#include "services/whisper_microbench/log_target.hpp"

namespace razuvod::engine {
namespace {

constexpr std::chrono::milliseconds MIN_BUDGET{50};

using Clock = MicrobenchGraph::Clock;

// One encoder layer's matrix products.
std::expected<void, MicrobenchError> build_layer(MicrobenchGraph& graph,
                                                 const WhisperMicrobenchProfile& p) {
    // ggml puts the row length first, and both factors of a product must agree in it. With d_model
    // 768 and seq_len 500, x is 768 x 500, and w_qkv (768 x 2304) times x gives 2304 x 500.
    ggml_tensor* x = RZ_TRY(graph.tensor("x", p.d_model, p.seq_len));
    // The product is computed in 64 bits, so a large d_model cannot overflow 32 bits.
    ggml_tensor* w_qkv = RZ_TRY(graph.tensor("weights", p.d_model, 3 * std::int64_t{p.d_model}));
    ggml_tensor* w_o = RZ_TRY(graph.tensor("weights", p.d_model, p.d_model));
    ggml_tensor* w_ff1 = RZ_TRY(graph.tensor("weights", p.d_model, p.n_ff));
    ggml_tensor* w_ff2 = RZ_TRY(graph.tensor("weights", p.n_ff, p.d_model));
    ggml_tensor* qkv = RZ_TRY(graph.mul_mat(w_qkv, x, true));
    ggml_tensor* o = RZ_TRY(graph.mul_mat(w_o, x, true));
    ggml_tensor* h = RZ_TRY(graph.mul_mat(w_ff1, x, true));
    ggml_tensor* f = RZ_TRY(graph.mul_mat(w_ff2, h, false));
    // h is not listed because f takes it as input, so computing f computes h as well.
    return graph.allocate({qkv, o, f});
}

std::expected<WhisperMicrobenchMeasurement, MicrobenchError> measure(
    const GGMLDeviceInfo& device, const WhisperMicrobenchProfile& profile,
    std::chrono::milliseconds budget) {
    const auto graph = RZ_TRY(MicrobenchGraph::open(device));
    RZ_TRY(build_layer(*graph, profile));
    // The deadline is set after the graph is built, so setup does not use up the budget.
    const auto timed = RZ_TRY(graph->time_passes(profile.n_layers, Clock::now() + budget));

    // A pass counts as seq_len frames: 10 passes of 500 are 5000 frames. A negative length becomes
    // 0, as the unsigned cast would turn it into a huge count.
    const std::uint64_t frames_done =
        timed.passes * static_cast<std::uint64_t>(std::max(profile.seq_len, 0));
    const double seconds = std::chrono::duration<double>(timed.elapsed).count();
    const auto elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(timed.elapsed).count());
    // The floor of one microsecond prevents a division by zero.
    const auto frames_per_sec =
        static_cast<float>(static_cast<double>(frames_done) / std::max(seconds, 0.000001));
    RZ_DEBUG(WHISPER_MICROBENCH_LOG_TARGET,
             log::Fields({{"profile", to_debug_string(profile)},
                          {"frames_done", frames_done},
                          {"elapsed_ms", elapsed_ms},
                          {"frames_per_sec", frames_per_sec}}),
             "Whisper-like microbench done");
    return WhisperMicrobenchMeasurement{frames_per_sec, elapsed_ms};
}

}  // namespace

std::expected<WhisperMicrobenchMeasurement, WhisperMicrobenchError> bench_small_like_on_device(
    const GGMLDeviceInfo& device, const WhisperMicrobenchProfile& profile,
    std::chrono::milliseconds budget) {
    // Too small a budget is a success with 0 frames per second, not an error; the result record
    // then gets an infinite real-time factor.
    if (budget < MIN_BUDGET) {
        return WhisperMicrobenchMeasurement{};
    }
    RZ_TRY(check_real_work_priority());
    // Held until measure returns, so its graph is also destroyed inside the section.
    GgmlWorkSection section(GgmlWorkSection::Kind::Microbenchmark);
    return measure(device, profile, budget);
}

}  // namespace razuvod::engine
