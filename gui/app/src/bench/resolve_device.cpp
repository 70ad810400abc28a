/*
 * Picks the device a library is going to run on. The engine's listing is sorted by preference
 * first, and that order then settles ties and supplies the default. A saved choice is looked up by
 * identity and skips the benchmarks; without one, the cached results of the library's own
 * benchmark decide.
 */
#include "bench/resolve_device.hpp"

#include <cmath>
#include <limits>

#include "ggml_util/device_selection.hpp"

namespace razuvod::app::bench {
namespace {

using engine::GGMLDeviceInfo;

// The same-name index separates identical cards, which share name and backend.
bool is_saved(const GGMLDeviceInfo& device, const ggml::GGMLDeviceSettings& saved) {
    return device.name == saved.name && device.backend == saved.backend &&
           device.same_name_index == saved.same_name_index;
}

bool positive_finite(float value) {
    return value > 0.0f && std::isfinite(value);
}

// Needs a non-empty list, which the caller checks, and returns a reference into it.
const GGMLDeviceInfo& best_llm_device(const std::vector<GGMLDeviceInfo>& devices,
                                      const LlmBenchSource& source) {
    if (source.is_running()) {
        return devices.front();
    }
    const auto results = source.cached_results();
    const GGMLDeviceInfo* kept = nullptr;
    float kept_score = 0.0f;
    for (const GGMLDeviceInfo& device : devices) {
        const auto* result = result_for(results, device);
        const float score = result != nullptr ? result->p0.score : 0.0f;
        // Strictly greater, so an equal score does not displace a preferred device: scores 0, 12,
        // 12 keep the second. A device without a result counts as 0.
        if (kept == nullptr || score > kept_score) {
            kept = &device;
            kept_score = score;
        }
    }
    return kept_score > 0.0f ? *kept : devices.front();
}

const GGMLDeviceInfo& best_whisper_device(const std::vector<GGMLDeviceInfo>& devices,
                                          const WhisperBenchSource& source) {
    if (source.is_running()) {
        return devices.front();
    }
    const auto results = source.cached_results();
    const GGMLDeviceInfo* kept = nullptr;
    float kept_rtf = std::numeric_limits<float>::infinity();
    for (const GGMLDeviceInfo& device : devices) {
        const auto* result = result_for(results, device);
        const float rtf =
            result != nullptr ? result->rtf_est : std::numeric_limits<float>::infinity();
        // Lower is faster here. Unmeasured devices count as infinity and are passed over, so of
        // infinity, 0.5 and 0.3 the third device is kept.
        if (positive_finite(rtf) && (kept == nullptr || rtf < kept_rtf)) {
            kept = &device;
            kept_rtf = rtf;
        }
    }
    return kept != nullptr ? *kept : devices.front();
}

}  // namespace

std::optional<GGMLDeviceInfo> resolve_will_use_device(GGMLGpuExecutor executor,
                                                      std::optional<ggml::GGMLDeviceSettings> saved,
                                                      const BenchSources& sources) {
    const std::vector<GGMLDeviceInfo> devices =
        engine::sort_by_preferred_device(sources.list_devices(executor));
    if (devices.empty()) {
        return std::nullopt;
    }
    if (saved) {
        for (const GGMLDeviceInfo& device : devices) {
            if (is_saved(device, *saved)) {
                return device;
            }
        }
        // A saved device that is not listed is not replaced by another one; callers see that no
        // device is available.
        return std::nullopt;
    }
    // The chosen device is copied into the returned optional before the local list is destroyed.
    return executor == GGMLGpuExecutor::LLamaCpp ? best_llm_device(devices, sources.llm)
                                                 : best_whisper_device(devices, sources.whisper);
}

}  // namespace razuvod::app::bench
