/*
 * Supplies the benchmark's fixed sizes and turns two measured rates into one score, cleaning each
 * rate first so that a NaN counts as 0.
 */
#include "llm/provider/llama_cpp/microbench/microbench_records.hpp"

#include <algorithm>
#include <cmath>

namespace razuvod::engine::llm {

MicrobenchProfile MicrobenchProfile::p0() {
    return MicrobenchProfile{"0.2B", 1024, 2816, 12};
}

MicrobenchProfile MicrobenchProfile::p1() {
    return MicrobenchProfile{"1B", 2048, 5632, 20};
}

std::string_view mode_name(MicrobenchMode mode) {
    return mode == MicrobenchMode::Prefill ? "Prefill" : "Decode";
}

std::int64_t tokens_per_pass(MicrobenchMode mode) {
    return mode == MicrobenchMode::Prefill ? 128 : 1;
}

LlmMicrobenchProfileResult LlmMicrobenchProfileResult::placeholder(MicrobenchProfile profile) {
    return LlmMicrobenchProfileResult{std::move(profile)};
}

// The finite test is needed for infinity, which would pass the `> 0` test.
float clean_rate(float tps) {
    return std::isfinite(tps) && tps > 0.0f ? tps : 0.0f;
}

// The weaker mode decides: 160 and 4 give min(2.0, 0.5) = 0.5.
float combined_score(float prefill_tps, float decode_tps) {
    return std::min(clean_rate(prefill_tps) / 80.0f, clean_rate(decode_tps) / 8.0f);
}

}  // namespace razuvod::engine::llm
