/*
 * Measures how fast a ggml device computes the matrix products of a synthetic encoder layer within
 * a time budget. bench_small_like_on_device turns away tiny budgets and yields to pending real
 * work, then holds a GgmlWorkSection while measure opens the backend, has build_graph allocate one
 * graph and computes it repeatedly. GraphResources owns the ggml handles and frees them on each
 * return path, including the early exits of RZ_TRY. Cancellation is polled between computes, so
 * one that has started runs to its end.
 */
#include "transcribe/whisper_microbench/bench_on_device.hpp"

#include <algorithm>
#include <initializer_list>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "error_stack/result.hpp"
#include "ggml/device.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::transcribe::whisper_microbench";
constexpr std::size_t CONTEXT_BYTES = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds MIN_BUDGET{50};
constexpr int MAX_WARMUP_RUNS = 2;

using Clock = std::chrono::steady_clock;
using Error = WhisperMicrobenchError;

// What one measurement holds; freed in the order allocator, context, backend.
struct GraphResources {
    ggml_backend_t backend = nullptr;
    ggml_context* context = nullptr;
    ggml_gallocr_t allocator = nullptr;

    GraphResources() = default;
    // Two copies would free the same handles twice.
    GraphResources(const GraphResources&) = delete;
    GraphResources& operator=(const GraphResources&) = delete;
    ~GraphResources() {
        // A handle is null when setup failed before reaching it, so each one is tested on its own.
        if (allocator != nullptr) {
            ggml_gallocr_free(allocator);
        }
        if (context != nullptr) {
            ggml_free(context);
        }
        if (backend != nullptr) {
            ggml_backend_free(backend);
        }
    }
};

// The context is created with no_alloc, so this makes only a descriptor; the data gets its place
// when the graph is allocated. ne0 is the row length, which ggml_mul_mat requires to be equal in
// both operands.
std::expected<ggml_tensor*, Error> tensor(ggml_context* context, const char* name, std::int64_t ne0,
                                          std::int64_t ne1) {
    ggml_tensor* t = ggml_new_tensor_2d(context, GGML_TYPE_F16, ne0, ne1);
    if (t == nullptr) {
        return std::unexpected(Error{Error::Kind::TensorFailed, name});
    }
    return t;
}

// The graph of one encoder layer's matrix products, allocated on the backend's buffer type.
std::expected<ggml_cgraph*, Error> build_graph(GraphResources& resources,
                                               ggml_backend_buffer_type_t buffer_type,
                                               const WhisperMicrobenchProfile& p) {
    ggml_context* ctx = resources.context;
    ggml_tensor* x = RZ_TRY(tensor(ctx, "x", p.d_model, p.seq_len));
    // Query, key and value weights are joined into one matrix: with d_model 768 it is 768 by 2304,
    // and its product with x is 2304 by seq_len.
    ggml_tensor* w_qkv = RZ_TRY(tensor(ctx, "weights", p.d_model, 3 * std::int64_t{p.d_model}));
    ggml_tensor* w_o = RZ_TRY(tensor(ctx, "weights", p.d_model, p.d_model));
    ggml_tensor* w_ff1 = RZ_TRY(tensor(ctx, "weights", p.d_model, p.n_ff));
    ggml_tensor* w_ff2 = RZ_TRY(tensor(ctx, "weights", p.n_ff, p.d_model));
    ggml_tensor* qkv = ggml_mul_mat(ctx, w_qkv, x);
    ggml_tensor* o = ggml_mul_mat(ctx, w_o, x);
    ggml_tensor* h = ggml_mul_mat(ctx, w_ff1, x);
    for (ggml_tensor* product : {qkv, o, h}) {
        if (product == nullptr || !ggml_backend_supports_op(resources.backend, product)) {
            return std::unexpected(Error{Error::Kind::MulMatFailed});
        }
    }
    // Takes h rather than x, as the second feed-forward step: h is n_ff by seq_len, which matches
    // the row length of w_ff2 and brings the result back to d_model by seq_len.
    ggml_tensor* f = ggml_mul_mat(ctx, w_ff2, h);
    if (f == nullptr) {
        return std::unexpected(Error{Error::Kind::MulMatFailed});
    }
    ggml_cgraph* graph = ggml_new_graph(ctx);
    if (graph == nullptr) {
        return std::unexpected(Error{Error::Kind::GraphFailed});
    }
    // The three end products are added as roots. h needs no call of its own, because expanding f
    // pulls in what it depends on.
    ggml_build_forward_expand(graph, qkv);
    ggml_build_forward_expand(graph, o);
    ggml_build_forward_expand(graph, f);
    // Kept in resources rather than in a local, because the allocator owns the buffers behind the
    // graph's tensors and must outlive every compute.
    resources.allocator = ggml_gallocr_new(buffer_type);
    if (resources.allocator == nullptr) {
        return std::unexpected(Error{Error::Kind::AllocatorFailed});
    }
    if (!ggml_gallocr_alloc_graph(resources.allocator, graph)) {
        return std::unexpected(Error{Error::Kind::GraphAllocFailed});
    }
    return graph;
}

std::expected<void, Error> compute(ggml_backend_t backend, ggml_cgraph* graph, const char* phase) {
    const ggml_status status = ggml_backend_graph_compute(backend, graph);
    if (status != GGML_STATUS_SUCCESS) {
        return std::unexpected(
            Error{Error::Kind::ComputeFailed, phase, status, ggml_status_text(status)});
    }
    return {};
}

std::expected<WhisperMicrobenchMeasurement, Error> measure(const GGMLDeviceInfo& device,
                                                           const WhisperMicrobenchProfile& profile,
                                                           std::chrono::milliseconds budget) {
    const auto live = device.get_ggml_device();
    // A device that can't be resolved gives a null handle, which skips the init call and ends in
    // the same DeviceInitFailed as a failed init.
    ggml_backend_dev_t handle = live ? ggml::get_ggml_device(*live) : nullptr;
    GraphResources resources;
    resources.backend = handle != nullptr ? ggml_backend_dev_init(handle, nullptr) : nullptr;
    if (resources.backend == nullptr) {
        return std::unexpected(Error{Error::Kind::DeviceInitFailed});
    }
    ggml_backend_buffer_type_t buffer_type =
        ggml_backend_get_default_buffer_type(resources.backend);
    if (buffer_type == nullptr) {
        return std::unexpected(Error{Error::Kind::NoDefaultBufferType});
    }
    // The last argument is no_alloc: CONTEXT_BYTES has to hold tensor and graph descriptors only,
    // not the weights.
    resources.context = ggml_init(ggml_init_params{CONTEXT_BYTES, nullptr, true});
    if (resources.context == nullptr) {
        return std::unexpected(Error{Error::Kind::ContextInitFailed});
    }
    ggml_cgraph* graph = RZ_TRY(build_graph(resources, buffer_type, profile));

    // One deadline covers both warm-up and measurement, so slow warm-up runs shorten the measured
    // span. If they use it up, the loop below never runs and the speed comes out as 0.
    const auto deadline = Clock::now() + budget;
    for (int run = 0; run < MAX_WARMUP_RUNS && Clock::now() < deadline; ++run) {
        if (real_work_priority_requested()) {
            return std::unexpected(Error{Error::Kind::Cancelled});
        }
        RZ_TRY(compute(resources.backend, graph, "warmup"));
    }

    // Started after the warm-up, so that first-run costs don't lower the measured speed.
    const auto started = Clock::now();
    std::uint64_t frames_done = 0;
    bool deadline_passed = false;
    while (!deadline_passed && Clock::now() < deadline) {
        // One pass computes the same graph once per layer, which stands for seq_len frames going
        // through the whole encoder.
        for (std::int32_t layer = 0; layer < profile.n_layers; ++layer) {
            if (Clock::now() >= deadline) {
                deadline_passed = true;
                break;
            }
            if (real_work_priority_requested()) {
                return std::unexpected(Error{Error::Kind::Cancelled});
            }
            RZ_TRY(compute(resources.backend, graph, "compute"));
        }
        // Only complete passes count. If time runs out after 7 of 12 layers, that pass adds no
        // frames, though its time remains in elapsed.
        if (!deadline_passed) {
            frames_done += static_cast<std::uint64_t>(std::max(profile.seq_len, 0));
        }
    }
    const auto elapsed = Clock::now() - started;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    // Four passes of 500 frames in 2 s give 1000 frames per second. The floor of one microsecond
    // prevents a division by zero.
    const auto frames_per_sec =
        static_cast<float>(static_cast<double>(frames_done) / std::max(seconds, 0.000001));
    RZ_DEBUG(TARGET,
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
    // Too short a budget is reported as a success with a default measurement, not as an error, and
    // no device is opened.
    if (budget < MIN_BUDGET) {
        return WhisperMicrobenchMeasurement{};
    }
    if (real_work_priority_requested()) {
        return std::unexpected(Error{Error::Kind::Cancelled});
    }
    // Held until measure has returned, so it also covers the freeing of the ggml handles.
    GgmlWorkSection section(GgmlWorkSection::Kind::Microbenchmark);
    return measure(device, profile, budget);
}

}  // namespace razuvod::engine
