#include "transcript_data/transcriber_model.hpp"

#include <algorithm>
#include <utility>

#include "ggml_util/device_selection.hpp"
#include "runtime/processors.hpp"

namespace razuvod::engine {
namespace {

std::optional<unsigned> logical_processor_count() {
    const unsigned count = rt::logical_processors();
    return count == 0 ? std::nullopt : std::optional<unsigned>(count);
}

}  // namespace

std::uint32_t default_whisper_thread_count(std::optional<unsigned> logical_processors,
                                           bool gpu_offered) {
    if (gpu_offered) {
        return logical_processors && *logical_processors > 2 ? 2 : 1;
    }
    if (!logical_processors) {
        return 1;
    }
    return std::clamp<std::uint32_t>(*logical_processors / 2, 1, 8);
}

TranscriberModel TranscriberModel::from_whisper_model_path(
    std::filesystem::path model_path, std::optional<std::uint32_t> n_threads,
    std::optional<GGMLDeviceInfo> gpu_device) {
    if (!n_threads) {
        const bool gpu_offered = gpu_device || !list_available_backends(true).empty();
        n_threads = default_whisper_thread_count(logical_processor_count(), gpu_offered);
    }
    return TranscriberModel{WhisperCpp{std::move(model_path), std::move(gpu_device), *n_threads}};
}

}  // namespace razuvod::engine
