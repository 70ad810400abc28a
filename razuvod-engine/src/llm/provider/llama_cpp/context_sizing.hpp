#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <llama.h>

#include "error_stack/result.hpp"
#include "ggml/device.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "llama/estimation.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"

// The device, context length and batch sizes a model is loaded with: the largest context and
// batches whose trial context fits the device's and the host's free memory.
namespace razuvod::engine::llm {

// The result of context sizing.
struct OptimalParameters {
    std::uint32_t n_ctx = 0;
    std::uint32_t n_batch = 0;
    std::uint32_t n_ubatch = 0;
    ggml_type type_k = GGML_TYPE_F16;
    ggml_type type_v = GGML_TYPE_F16;
    friend bool operator==(const OptimalParameters&, const OptimalParameters&) = default;
};

// A context length with its logical and physical batch sizes.
struct ContextShape {
    std::uint32_t n_ctx = 0;
    std::uint32_t n_batch = 0;
    std::uint32_t n_ubatch = 0;
    friend bool operator==(const ContextShape&, const ContextShape&) = default;
};

ggml_type to_ggml_type(KvCacheType type);

// Multiples of 4096 up to the family's maximum, never above 32768, ascending.
std::vector<std::uint32_t> context_candidates(LlamaCppParameter family);

// The memory kept free on a GPU: a tenth of its total, at most 1 GiB.
std::uint64_t gpu_reserve(std::uint64_t total_bytes);
// Free memory less the reserve (0 when the reserve is larger); 0 without a readable device.
std::uint64_t gpu_budget(const std::optional<ggml::DeviceMemory>& memory);
// The host's free memory in bytes from the system figures in GiB.
std::uint64_t host_budget(float memory_gib, float memory_used_gib);

// Whether a trial context fits: the chosen device's row (the first row when none matches) within
// the GPU budget, and the host row within the host budget.
bool fits_budgets(const llama::LlamaCppMemoryEstimate& estimate,
                  std::optional<std::size_t> ggml_device_index, std::uint64_t gpu_budget,
                  std::uint64_t host_budget);

// Asks whether a trial context of the shape fits; an error ends the sizing.
using FitTest = std::function<Result<bool>(const ContextShape&)>;

// The largest fitting candidate (binary search at batches 256/128), then the largest physical
// batch of 256 and 512 that still fits (128 when 256 does not), the logical batch twice it.
// InsufficientGPUMemory when no candidate fits.
Result<ContextShape> size_context(std::span<const std::uint32_t> candidates, const FitTest& fits);

// The parameters of every context of the provider. Flash attention is left to the caller.
// Prompt threads are 3 when a GPU does the work, else as many as the generation threads.
llama_context_params create_ctx_params(ggml_type type_k, ggml_type type_v, std::uint32_t n_ctx,
                                       std::uint32_t n_batch, std::uint32_t n_ubatch, bool on_gpu);

// Every layer offloaded, the device (if any) as the main GPU.
llama_model_params model_params_for(const std::optional<GGMLDeviceInfo>& device);

// The device to load on (the configured one, else the preferred available GPU) and the model
// parameters: every layer offloaded, that device as the main GPU.
std::pair<llama_model_params, std::optional<GGMLDeviceInfo>> create_model_params(
    const LlamaCppConfig& config);

// Sizes the context on a trial load of the model, which is released again.
Result<OptimalParameters> determine_optimal_parameters(const LlamaCppConfig& config,
                                                       const std::optional<GGMLDeviceInfo>& device);

}  // namespace razuvod::engine::llm
