#pragma once

#include <chrono>
#include <expected>

#include "ggml_util/ggml_device_info.hpp"
#include "ggml_util/microbench.hpp"
#include "llm/provider/llama_cpp/microbench/microbench_records.hpp"

namespace razuvod::engine::llm {

using BudgetSeconds = std::chrono::duration<float>;

// Tokens per second of one transformer layer's matrix products for `profile` on `device`, in
// 16-bit floats on tensors that are allocated but never filled: at most two warm-up runs, then
// passes of n_layers graph computations until `budget` has passed (a pass cut off by the
// deadline counts nothing). Runs inside a GPU work section that does not ask for real-work
// priority, and stops with Cancelled as soon as real work has asked for the GPU. A budget under
// 50 ms gives 0 without touching the device.
std::expected<float, MicrobenchError> bench_mode(const GGMLDeviceInfo& device,
                                                 const MicrobenchProfile& profile,
                                                 MicrobenchMode mode, BudgetSeconds budget);

// Both modes of one profile: prefill with 0.6 of `budget`, then decode with 0.4, and their
// combined score. Cancelled when real work has asked for the GPU before either mode.
std::expected<LlmMicrobenchProfileResult, MicrobenchError> bench_profile_on_device(
    const GGMLDeviceInfo& device, const MicrobenchProfile& profile, BudgetSeconds budget);

}  // namespace razuvod::engine::llm
