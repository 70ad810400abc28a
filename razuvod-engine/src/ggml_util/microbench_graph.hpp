#pragma once

// The ggml side of a micro-benchmark measurement: a device's backend with a context whose
// tensors are allocated on the device but never filled, one graph of matrix products, and its
// timed computation. Used by the speech-model and the LLM micro-benchmarks, each inside a GPU
// work section.
//
//     auto graph = RZ_TRY(MicrobenchGraph::open(device));
//     ggml_tensor* x = RZ_TRY(graph->tensor("x", 768, 500));
//     ...
//     RZ_TRY(graph->allocate({product, ...}));
//     auto timed = RZ_TRY(graph->time_passes(n_layers, deadline));

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "ggml_util/ggml_device_info.hpp"
#include "ggml_util/microbench.hpp"

namespace razuvod::engine {

class MicrobenchGraph {
  public:
    using Clock = std::chrono::steady_clock;

    // Full passes computed before the deadline, and the time the passes took.
    struct TimedPasses {
        std::uint64_t passes = 0;
        Clock::duration elapsed{};
    };

    // Opens the live device of `device` (DeviceInitFailed when it is gone or cannot be opened),
    // takes its default buffer type and makes a context for 64 MiB of tensor metadata without
    // data. ggml's CPU device computes on one thread, so its timing does not depend on how busy
    // the other cores are; the runs measure GPUs only, tests measure the CPU device.
    static std::expected<std::unique_ptr<MicrobenchGraph>, MicrobenchError> open(
        const GGMLDeviceInfo& device);

    MicrobenchGraph(const MicrobenchGraph&) = delete;
    MicrobenchGraph& operator=(const MicrobenchGraph&) = delete;
    // Frees the allocator, the context and the backend, in this order.
    ~MicrobenchGraph();

    // A 16-bit float tensor [ne0 × ne1]; NewTensorFailed names it.
    std::expected<ggml_tensor*, MicrobenchError> tensor(const char* name, std::int64_t ne0,
                                                        std::int64_t ne1);
    // a·b; MulMatFailed when ggml makes no product or, with `check_support`, when the backend
    // cannot compute it.
    std::expected<ggml_tensor*, MicrobenchError> mul_mat(ggml_tensor* a, ggml_tensor* b,
                                                         bool check_support);
    // Builds the graph of `outputs`, in this order, and allocates it on the device.
    std::expected<void, MicrobenchError> allocate(std::initializer_list<ggml_tensor*> outputs);

    // At most two warm-up computations before `deadline`, then passes of `computations_per_pass`
    // computations until it; a pass cut off by the deadline does not count. Every computation
    // is preceded by a check of real-work priority (Cancelled).
    std::expected<TimedPasses, MicrobenchError> time_passes(std::int32_t computations_per_pass,
                                                            Clock::time_point deadline);

  private:
    MicrobenchGraph() = default;

    std::expected<void, MicrobenchError> compute(const char* phase);

    ggml_backend_t backend_ = nullptr;
    ggml_backend_buffer_type_t buffer_type_ = nullptr;
    ggml_context* context_ = nullptr;
    ggml_cgraph* graph_ = nullptr;
    ggml_gallocr_t allocator_ = nullptr;
};

// Cancelled when real work has asked for the GPU.
std::expected<void, MicrobenchError> check_real_work_priority();

}  // namespace razuvod::engine
