/*
 * Finds the largest context and batches whose estimated memory fits what is free, and builds the
 * llama.cpp parameters for loading and running a model. determine_optimal_parameters reads the
 * budgets, loads the model and wraps estimate and comparison in a fit test. size_context drives
 * that test and knows nothing of devices or models. The trial contexts and model loads take their
 * settings from the same helpers that are offered to callers.
 */
#include "llm/provider/llama_cpp/context_sizing.hpp"

#include <algorithm>
#include <cmath>

#include "error/engine_error.hpp"
#include "ggml_util/device_selection.hpp"
#include "ggml_util/system_info.hpp"
#include "llama/model.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"
#include "runtime/processors.hpp"

namespace razuvod::engine::llm {

namespace {

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
constexpr std::uint32_t LARGEST_CONTEXT = 32768;
// The search keeps the logical batch at twice the physical one, the same ratio that the larger
// batches and the final shape use.
constexpr std::uint32_t SEARCH_N_BATCH = 256;
constexpr std::uint32_t SEARCH_N_UBATCH = 128;
// Ascending, because size_context stops at the first one that does not fit.
constexpr std::uint32_t LARGER_UBATCHES[] = {256, 512};
// Every layer on the GPU.
constexpr std::int32_t ALL_LAYERS = 1000;
constexpr std::int32_t GPU_PROMPT_THREADS = 3;

// Half the logical processors, rounded up: 8 gives 4, 7 gives 4 and 1 still gives 1.
std::int32_t generation_threads() {
    return static_cast<std::int32_t>((rt::logical_processors() + 1) / 2);
}

}  // namespace

ggml_type to_ggml_type(KvCacheType type) {
    switch (type) {
        case KvCacheType::F16:
            return GGML_TYPE_F16;
        case KvCacheType::Q8_0:
            return GGML_TYPE_Q8_0;
        case KvCacheType::Q4_0:
            return GGML_TYPE_Q4_0;
    }
    return GGML_TYPE_F16;
}

// The ascending order is what size_context's binary search relies on. A family whose maximum is
// below one step gets an empty list, which size_context reports as insufficient GPU memory.
std::vector<std::uint32_t> context_candidates(LlamaCppParameter family) {
    std::vector<std::uint32_t> candidates;
    for (std::int32_t k = 1; k <= context_step_count(family); ++k) {
        const auto n_ctx = static_cast<std::uint32_t>(k * detail::CONTEXT_STEP);
        if (n_ctx <= static_cast<std::uint32_t>(max_context_length(family)) &&
            n_ctx <= LARGEST_CONTEXT) {
            candidates.push_back(n_ctx);
        }
    }
    return candidates;
}

std::uint64_t gpu_reserve(std::uint64_t total_bytes) {
    // The cap takes over above 10 GiB: an 8 GiB device keeps 0.8 GiB free, a 24 GiB one keeps 1
    // GiB.
    return std::min(total_bytes / 10, GIB);
}

std::uint64_t gpu_budget(const std::optional<ggml::DeviceMemory>& memory) {
    if (!memory) {
        return 0;
    }
    const std::uint64_t reserve = gpu_reserve(memory->total);
    // Compared before subtracting, since the unsigned difference would wrap to a huge budget.
    return memory->free > reserve ? memory->free - reserve : 0;
}

std::uint64_t host_budget(float memory_gib, float memory_used_gib) {
    // Signed arithmetic, so a used figure above the total gives 0 bytes. 16 GiB with 10.5 used
    // gives 5.5 GiB, or 5905580032 bytes.
    const double free_gib = static_cast<double>(memory_gib) - static_cast<double>(memory_used_gib);
    return free_gib > 0 ? static_cast<std::uint64_t>(free_gib * static_cast<double>(GIB)) : 0;
}

bool fits_budgets(const llama::LlamaCppMemoryEstimate& estimate,
                  std::optional<std::size_t> ggml_device_index, std::uint64_t gpu_budget,
                  std::uint64_t host_budget) {
    const llama::LlamaCppMemoryBreakdown* device_row = nullptr;
    for (const auto& [device, row] : estimate.devices) {
        if (ggml_device_index && device.index == *ggml_device_index) {
            device_row = &row;
            break;
        }
    }
    if (device_row == nullptr && !estimate.devices.empty()) {
        device_row = &estimate.devices.front().second;
    }
    // Estimates are in MiB and budgets in bytes. An estimate equal to its budget fits, and one
    // without device rows is judged by the host alone.
    const bool device_fits = device_row == nullptr || device_row->self_mib * MIB <= gpu_budget;
    return device_fits && estimate.host.self_mib * MIB <= host_budget;
}

// Assumes that when one length fits, every shorter one does too. Candidates below `low` then fit
// and those from `high` on do not. With 4096 to 32768 in steps of 4096 and room for 20480, the
// trials are 20480 (fits), 28672 and 24576 (both too large), which leaves 20480.
Result<ContextShape> size_context(std::span<const std::uint32_t> candidates, const FitTest& fits) {
    std::optional<std::uint32_t> n_ctx;
    std::size_t low = 0;
    std::size_t high = candidates.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (RZ_TRY(fits({candidates[middle], SEARCH_N_BATCH, SEARCH_N_UBATCH}))) {
            n_ctx = candidates[middle];
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (!n_ctx) {
        return fail(EngineError::insufficient_gpu_memory());
    }
    // The context length is settled first, and batches grow only into the room it leaves. If 256
    // fits and 512 does not, the result is a logical batch of 512 and a physical one of 256.
    std::uint32_t n_ubatch = SEARCH_N_UBATCH;
    for (const std::uint32_t larger : LARGER_UBATCHES) {
        if (!RZ_TRY(fits({*n_ctx, 2 * larger, larger}))) {
            break;
        }
        n_ubatch = larger;
    }
    return ContextShape{*n_ctx, 2 * n_ubatch, n_ubatch};
}

llama_context_params create_ctx_params(ggml_type type_k, ggml_type type_v, std::uint32_t n_ctx,
                                       std::uint32_t n_batch, std::uint32_t n_ubatch, bool on_gpu) {
    llama_context_params params = llama_context_default_params();
    params.n_ctx = n_ctx;
    params.n_batch = n_batch;
    params.n_ubatch = n_ubatch;
    params.type_k = type_k;
    params.type_v = type_v;
    params.n_threads = generation_threads();
    params.n_threads_batch = on_gpu ? GPU_PROMPT_THREADS : params.n_threads;
    return params;
}

llama_model_params model_params_for(const std::optional<GGMLDeviceInfo>& device) {
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = ALL_LAYERS;
    if (device) {
        params.main_gpu = static_cast<std::int32_t>(device->device_index);
    }
    return params;
}

std::pair<llama_model_params, std::optional<GGMLDeviceInfo>> create_model_params(
    const LlamaCppConfig& config) {
    // A configured device is taken without listing the others. With no device found either, the
    // result stays empty and main_gpu keeps its default.
    std::optional<GGMLDeviceInfo> device = config.gpu_device;
    if (!device) {
        const std::vector<GGMLDeviceInfo> preferred =
            sort_by_preferred_device(list_available_backends(false));
        if (!preferred.empty()) {
            device = preferred.front();
        }
    }
    return {model_params_for(device), device};
}

Result<OptimalParameters> determine_optimal_parameters(
    const LlamaCppConfig& config, const std::optional<GGMLDeviceInfo>& device) {
    const ggml_type type_k = to_ggml_type(config.cache_type_k());
    const ggml_type type_v = to_ggml_type(config.cache_type_v());
    const std::vector<std::uint32_t> candidates = context_candidates(config.parameter);

    std::optional<ggml::GGMLDevice> live = device ? device->get_ggml_device() : std::nullopt;
    // Both budgets are read before the trial load, so memory taken by that load does not lower
    // them. Without a readable device the GPU budget is 0, and a device row with a non-zero
    // estimate cannot fit.
    const std::uint64_t gpu = gpu_budget(live ? live->memory() : std::nullopt);
    const SysInfo system = get_sys_info();
    const std::uint64_t host = host_budget(system.memory, system.memory_used);
    // Estimate rows are matched by the live device's own index, not by the device_index that
    // model_params_for uses.
    const std::optional<std::size_t> device_index =
        live ? std::optional<std::size_t>(live->index) : std::nullopt;

    // Has to outlive `fits`, which hands the raw pointer to the estimator on every trial.
    const llama::Model model =
        RZ_TRY(llama::load_model(config.model_path, model_params_for(device)));
    const FitTest fits = [&](const ContextShape& shape) -> Result<bool> {
        llama_context_params params = create_ctx_params(type_k, type_v, shape.n_ctx, shape.n_batch,
                                                        shape.n_ubatch, device.has_value());
        // create_ctx_params leaves this unset. llama.cpp needs flash attention for a quantized
        // value cache, and the sizes found hold for contexts that have it on.
        params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
        const llama::LlamaCppMemoryEstimate estimate =
            RZ_TRY(llama::LlamaCppMemoryEstimator::estimate(model.get(), params));
        return fits_budgets(estimate, device_index, gpu, host);
    };
    const ContextShape shape = RZ_TRY(size_context(candidates, fits));
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET,
             "Optimal parameters determined: n_ctx={}, n_batch={}, n_ubatch={}, "
             "kv_cache_type_k={}, kv_cache_type_v={}",
             shape.n_ctx, shape.n_batch, shape.n_ubatch, ggml_type_name(type_k),
             ggml_type_name(type_v));
    return OptimalParameters{shape.n_ctx, shape.n_batch, shape.n_ubatch, type_k, type_v};
}

}  // namespace razuvod::engine::llm
