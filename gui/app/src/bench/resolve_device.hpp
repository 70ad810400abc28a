#pragma once

#include <optional>

#include "bench/bench_sources.hpp"
#include "ggml/device_settings.hpp"
#include "ggml_util/ggml_device_info.hpp"

namespace razuvod::app::bench {

// The device llama.cpp or whisper.cpp will use, among the listed devices in order of
// preference: with a saved device exactly that one (name, backend, same-name index) or none;
// otherwise the device the finished micro-benchmark measured best (highest LLM score above 0,
// lowest positive finite real-time factor; ties keep the earlier device), and the first device
// while the benchmark runs or has nothing to go by. None only when no device is listed or the
// saved one is not among them.
std::optional<engine::GGMLDeviceInfo> resolve_will_use_device(
    GGMLGpuExecutor executor, std::optional<ggml::GGMLDeviceSettings> saved,
    const BenchSources& sources = BenchSources::engine());

}  // namespace razuvod::app::bench
