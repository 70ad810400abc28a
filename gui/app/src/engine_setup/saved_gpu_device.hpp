#pragma once

#include <optional>

#include "bench/bench_sources.hpp"
#include "bench/gpu_executor.hpp"
#include "error_stack/result.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app::setup {

// The GPU device `executor` will use, from its saved setting. A saved device that is no longer
// present is cleared ("settings.json" rewritten; its failure is the error) after two warnings,
// and the automatic choice is taken.
Result<std::optional<engine::GGMLDeviceInfo>> resolve_saved_gpu_device(
    bench::GGMLGpuExecutor executor, ManagedSettings& settings,
    const bench::BenchSources& devices = bench::BenchSources::engine());

}  // namespace razuvod::app::setup
