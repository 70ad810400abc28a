/*
 * Builds a graph of matrix products on one ggml device and times its computation. The members are
 * filled step by step: opening sets up the backend and the context, tensors and products are added
 * to that context, allocation turns them into a graph with device memory, and only then can passes
 * be timed. Each failure ends its step with an error value, while the destructor releases whatever
 * had been created by then.
 */
#include "ggml_util/microbench_graph.hpp"

#include <ggml-cpu.h>

#include "error_stack/result.hpp"
#include "ggml/device.hpp"
#include "ggml_util/ggml_lock.hpp"

namespace razuvod::engine {
namespace {

// Room for tensor and graph bookkeeping only; the tensors' data goes into a buffer made by
// allocate().
constexpr std::size_t CONTEXT_BYTES = 64 * 1024 * 1024;
constexpr int MAX_WARMUP_RUNS = 2;

using Error = MicrobenchError;

}  // namespace

std::expected<void, MicrobenchError> check_real_work_priority() {
    if (real_work_priority_requested()) {
        return std::unexpected(Error{Error::Kind::Cancelled});
    }
    return {};
}

std::expected<std::unique_ptr<MicrobenchGraph>, MicrobenchError> MicrobenchGraph::open(
    const GGMLDeviceInfo& device) {
    // Owned from the start, so every early return below destroys the half-built object, and the
    // destructor's null checks cover the parts not reached. The private constructor rules out
    // std::make_unique.
    std::unique_ptr<MicrobenchGraph> graph(new MicrobenchGraph);
    const auto live = device.get_ggml_device();
    ggml_backend_dev_t handle = live ? ggml::get_ggml_device(*live) : nullptr;
    graph->backend_ = handle != nullptr ? ggml_backend_dev_init(handle, nullptr) : nullptr;
    if (graph->backend_ == nullptr) {
        return std::unexpected(Error{Error::Kind::DeviceInitFailed});
    }
    if (ggml_backend_is_cpu(graph->backend_)) {
        ggml_backend_cpu_set_n_threads(graph->backend_, 1);
    }
    graph->buffer_type_ = ggml_backend_get_default_buffer_type(graph->backend_);
    if (graph->buffer_type_ == nullptr) {
        return std::unexpected(Error{Error::Kind::BufferTypeMissing});
    }
    // The last argument is no_alloc: ggml then reserves no data in the context, which leaves
    // placing it to the graph allocator.
    graph->context_ = ggml_init(ggml_init_params{CONTEXT_BYTES, nullptr, true});
    if (graph->context_ == nullptr) {
        return std::unexpected(Error{Error::Kind::InitFailed});
    }
    return graph;
}

// The graph lives in the context's memory and the buffer type is not owned here, so neither is
// released separately.
MicrobenchGraph::~MicrobenchGraph() {
    if (allocator_ != nullptr) {
        ggml_gallocr_free(allocator_);
    }
    if (context_ != nullptr) {
        ggml_free(context_);
    }
    if (backend_ != nullptr) {
        ggml_backend_free(backend_);
    }
}

std::expected<ggml_tensor*, MicrobenchError> MicrobenchGraph::tensor(const char* name,
                                                                     std::int64_t ne0,
                                                                     std::int64_t ne1) {
    ggml_tensor* t = ggml_new_tensor_2d(context_, GGML_TYPE_F16, ne0, ne1);
    if (t == nullptr) {
        return std::unexpected(Error{Error::Kind::NewTensorFailed, name});
    }
    return t;
}

std::expected<ggml_tensor*, MicrobenchError> MicrobenchGraph::mul_mat(ggml_tensor* a,
                                                                      ggml_tensor* b,
                                                                      bool check_support) {
    ggml_tensor* product = ggml_mul_mat(context_, a, b);
    // Support is asked after building the product because the backend judges a finished operation,
    // with its operand types and shapes.
    if (product == nullptr || (check_support && !ggml_backend_supports_op(backend_, product))) {
        return std::unexpected(Error{Error::Kind::MulMatFailed});
    }
    return product;
}

std::expected<void, MicrobenchError> MicrobenchGraph::allocate(
    std::initializer_list<ggml_tensor*> outputs) {
    graph_ = ggml_new_graph(context_);
    if (graph_ == nullptr) {
        return std::unexpected(Error{Error::Kind::NewGraphFailed});
    }
    for (ggml_tensor* output : outputs) {
        // Adds the output together with the operations it depends on; those already in the graph
        // are not added again.
        ggml_build_forward_expand(graph_, output);
    }
    allocator_ = ggml_gallocr_new(buffer_type_);
    if (allocator_ == nullptr) {
        return std::unexpected(Error{Error::Kind::GallocrNewFailed});
    }
    if (!ggml_gallocr_alloc_graph(allocator_, graph_)) {
        return std::unexpected(Error{Error::Kind::GallocrAllocFailed});
    }
    return {};
}

std::expected<void, MicrobenchError> MicrobenchGraph::compute(const char* phase) {
    const ggml_status status = ggml_backend_graph_compute(backend_, graph_);
    if (status != GGML_STATUS_SUCCESS) {
        return std::unexpected(
            Error{Error::Kind::ComputeFailed, phase, status, ggml_status_text(status)});
    }
    return {};
}

std::expected<MicrobenchGraph::TimedPasses, MicrobenchError> MicrobenchGraph::time_passes(
    std::int32_t computations_per_pass, Clock::time_point deadline) {
    // Warm-up uses up time before the deadline but is not part of the measured time, whose clock
    // starts after it.
    for (int run = 0; run < MAX_WARMUP_RUNS && Clock::now() < deadline; ++run) {
        RZ_TRY(check_real_work_priority());
        RZ_TRY(compute("warmup"));
    }
    const auto started = Clock::now();
    TimedPasses timed;
    bool deadline_passed = false;
    while (!deadline_passed && Clock::now() < deadline) {
        // With 12 computations per pass and a deadline that falls after 30, two passes count and
        // the last 6 computations do not. The number must be positive, since otherwise empty
        // passes would be counted until the deadline.
        for (std::int32_t i = 0; i < computations_per_pass; ++i) {
            if (Clock::now() >= deadline) {
                deadline_passed = true;
                break;
            }
            RZ_TRY(check_real_work_priority());
            RZ_TRY(compute("compute"));
        }
        // The deadline is tested before each computation, not after, so a pass whose last
        // computation runs past it still counts. If the deadline has passed before timing starts,
        // the count stays 0.
        if (!deadline_passed) {
            ++timed.passes;
        }
    }
    timed.elapsed = Clock::now() - started;
    return timed;
}

}  // namespace razuvod::engine
