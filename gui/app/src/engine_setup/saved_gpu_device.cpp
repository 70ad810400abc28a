/*
 * Turns the saved GPU choice of one executor into the device to use, clearing a choice that no
 * longer resolves.
 */
#include "engine_setup/saved_gpu_device.hpp"

#include <string_view>

#include "bench/resolve_device.hpp"
#include "engine_setup/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::app::setup {

Result<std::optional<engine::GGMLDeviceInfo>> resolve_saved_gpu_device(
    bench::GGMLGpuExecutor executor, ManagedSettings& settings,
    const bench::BenchSources& devices) {
    const bool whisper = executor == bench::GGMLGpuExecutor::WhisperCpp;
    // Each lock() guard lasts only for this statement, so the setting is copied out and the lock
    // is not held while devices are looked up.
    const std::optional<ggml::GGMLDeviceSettings> saved =
        whisper ? settings.lock()->whisper_cpp_gpu_device_info
                : settings.lock()->llama_cpp_gpu_device_info;
    std::optional<engine::GGMLDeviceInfo> device =
        bench::resolve_will_use_device(executor, saved, devices);
    // With nothing saved, an empty result is a valid answer and is returned as it is; only a saved
    // choice that resolved to nothing is reset.
    if (saved && !device) {
        const std::string_view library = whisper ? "Whisper.cpp" : "llama.cpp";
        RZ_WARN(SETUP_LOG_TARGET, "{} GPU device not found, falling back to auto selection",
                library);
        RZ_WARN(SETUP_LOG_TARGET, "Reset {} GPU device setting", library);
        {
            // The inner block frees the lock before devices are resolved again. If the setter
            // fails, the function returns here and no automatic choice is made.
            auto locked = settings.lock();
            RZ_TRY(whisper ? locked->set_whisper_cpp_gpu_device_info(std::nullopt)
                           : locked->set_llama_cpp_gpu_device_info(std::nullopt));
        }
        device = bench::resolve_will_use_device(executor, std::nullopt, devices);
    }
    return device;
}

}  // namespace razuvod::app::setup
