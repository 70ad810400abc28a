/*
 * Measures memory by creating a real context and sorting llama.cpp's per-buffer-type figures into
 * one host row and a row per matched device. Buffers in system memory are summed first; then each
 * non-CPU device of the model is looked up in ggml's list and given the buffers that belong to it.
 * Byte counts are summed before they become MiB.
 */
#include "llama/estimation.hpp"

#include <llama-ext.h>

#include <ggml-backend.h>

#include <algorithm>

#include <fmt/format.h>

#include "llama/model.hpp"

namespace razuvod::llama {

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// Whether the buffer type keeps its data in system memory: host buffers, and the CPU device's
// extra types, whose repacked weights live in system memory too.
bool in_system_memory(ggml_backend_buffer_type_t type) {
    if (ggml_backend_buft_is_host(type)) {
        return true;
    }
    // A buffer type may have no device, so the null check has to come before asking for the
    // device's type.
    ggml_backend_dev_t device = ggml_backend_buft_get_device(type);
    return device != nullptr && ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_CPU;
}

// Each figure is divided on its own, so the parts can add up to less than self: 1.5 MiB of model
// and 1.5 MiB of context show as 1 and 1, but self is 3.
LlamaCppMemoryBreakdown row(std::string label, const llama_memory_breakdown_data& bytes) {
    return {
        .label = std::move(label),
        .self_mib = bytes.total() / MIB,
        .model_mib = bytes.model / MIB,
        .context_mib = bytes.context / MIB,
        .compute_mib = bytes.compute / MIB,
    };
}

void add(llama_memory_breakdown_data& sum, const llama_memory_breakdown_data& bytes) {
    sum.model += bytes.model;
    sum.context += bytes.context;
    sum.compute += bytes.compute;
}

}  // namespace

Result<LlamaCppMemoryEstimate> LlamaCppMemoryEstimator::estimate(
    llama_model* model, const llama_context_params& params) {
    // The context stays alive until the function returns, so the free memory read further down
    // already excludes what it occupies.
    const Context context = RZ_TRY(new_context(model, params));
    const llama_memory_breakdown breakdown = llama_get_memory_breakdown(context.get());

    LlamaCppMemoryEstimate estimate;
    llama_memory_breakdown_data host;
    for (const auto& [type, bytes] : breakdown) {
        if (in_system_memory(type)) {
            add(host, bytes);
        }
    }
    estimate.host = row("Host", host);

    const std::vector<ggml::GGMLDevice> listed = ggml::list_devices();
    const std::int32_t n_devices = llama_model_n_devices(model);
    for (std::int32_t i = 0; i < n_devices; ++i) {
        ggml_backend_dev_t device = llama_model_get_device(model, i);
        // The CPU's buffers are already in the host row, so a row here would count them twice.
        if (device == nullptr || ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_CPU) {
            continue;
        }
        const auto match = std::ranges::find_if(listed, [&](const ggml::GGMLDevice& candidate) {
            return ggml::get_ggml_device(candidate) == device;
        });
        // Without a GGMLDevice to pair with, the device gets no row and its usage appears nowhere
        // in the estimate.
        if (match == listed.end()) {
            continue;
        }
        llama_memory_breakdown_data used;
        for (const auto& [type, bytes] : breakdown) {
            // A device can also offer buffer types that live in system memory; those went to the
            // host row and are left out here.
            if (!in_system_memory(type) && ggml_backend_buft_get_device(type) == device) {
                add(used, bytes);
            }
        }
        std::size_t free = 0;
        std::size_t total = 0;
        ggml_backend_dev_memory(device, &free, &total);
        LlamaCppMemoryBreakdown device_row =
            row(fmt::format("{} ({})", ggml_backend_dev_name(device),
                            ggml_backend_dev_description(device)),
                used);
        device_row.total_mib = total / MIB;
        device_row.free_mib = free / MIB;
        // Signed arithmetic is needed because used and free can together exceed total. In MiB,
        // 8192 - 3000 - 5000 leaves 192, but with 5500 free the result is -308, which is raised to
        // 0 before the unsigned cast.
        const std::int64_t unaccounted = static_cast<std::int64_t>(total) -
                                         static_cast<std::int64_t>(used.total()) -
                                         static_cast<std::int64_t>(free);
        device_row.unaccounted_mib =
            static_cast<std::uint64_t>(std::max<std::int64_t>(unaccounted, 0)) / MIB;
        estimate.devices.emplace_back(*match, std::move(device_row));
    }
    return estimate;
}

}  // namespace razuvod::llama
