/*
 * Builds the Whisper model choice and works out a thread count when the caller gives none. The
 * machine-specific overload gathers the processor count and GPU availability, then leaves the
 * decision to the overload that depends on its arguments alone.
 */
#include "transcript_data/transcriber_model.hpp"

#include <algorithm>
#include <utility>

#include "ggml_util/device_selection.hpp"
#include "runtime/processors.hpp"

namespace razuvod::engine {

std::uint32_t default_whisper_thread_count(std::optional<unsigned> logical_processors,
                                           bool gpu_offered) {
    if (gpu_offered) {
        return logical_processors && *logical_processors > 2 ? 2 : 1;
    }
    if (!logical_processors) {
        return 1;
    }
    // The clamp covers both ends: 1 processor halves to 0 and becomes 1, 12 give 6, and 32 halve
    // to 16 and become 8.
    return std::clamp<std::uint32_t>(*logical_processors / 2, 1, 8);
}

std::uint32_t default_whisper_thread_count(const std::optional<GGMLDeviceInfo>& gpu_device) {
    const unsigned processors = rt::logical_processors();
    // A count of 0 means unknown here. The backends are listed only when no device was passed in.
    return default_whisper_thread_count(
        processors == 0 ? std::nullopt : std::optional<unsigned>(processors),
        gpu_device || !list_available_backends(true).empty());
}

TranscriberModel TranscriberModel::from_whisper_model_path(
    std::filesystem::path model_path, std::optional<std::uint32_t> n_threads,
    std::optional<GGMLDeviceInfo> gpu_device) {
    if (!n_threads) {
        n_threads = default_whisper_thread_count(gpu_device);
    }
    return TranscriberModel{WhisperCpp{std::move(model_path), std::move(gpu_device), *n_threads}};
}

}  // namespace razuvod::engine
