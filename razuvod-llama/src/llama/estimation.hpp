#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <llama.h>

#include "error_stack/result.hpp"
#include "ggml/device.hpp"

// How much memory a llama.cpp context with given parameters needs on each device and on the
// host, measured on a real trial context that is freed again.
namespace razuvod::llama {

// One row of the estimate, in whole MiB (each figure rounded down on its own).
struct LlamaCppMemoryBreakdown {
    // "{name} ({description})" for a device, "Host" for system memory.
    std::string label;
    // Device memory; 0 on the host row.
    std::uint64_t total_mib = 0;
    std::uint64_t free_mib = 0;
    // model + context + compute of this context and its model.
    std::uint64_t self_mib = 0;
    std::uint64_t model_mib = 0;
    std::uint64_t context_mib = 0;
    std::uint64_t compute_mib = 0;
    // total − self − free; 0 on the host row.
    std::uint64_t unaccounted_mib = 0;

    friend bool operator==(const LlamaCppMemoryBreakdown&,
                           const LlamaCppMemoryBreakdown&) = default;
};

struct LlamaCppMemoryEstimate {
    // Every buffer in system memory, the CPU's extra buffer types (repacked weights) included.
    LlamaCppMemoryBreakdown host{.label = "Host"};
    // One row per GPU device of the model that ggml lists, in the model's device order.
    std::vector<std::pair<ggml::GGMLDevice, LlamaCppMemoryBreakdown>> devices;
};

class LlamaCppMemoryEstimator {
  public:
    // Creates a context from `model` with `params` as given, reads llama.cpp's per-buffer-type
    // breakdown of it and frees it. A context llama.cpp cannot create is NullReference.
    static Result<LlamaCppMemoryEstimate> estimate(llama_model* model,
                                                   const llama_context_params& params);
};

}  // namespace razuvod::llama
