/*
 * Answers the front-end's requests about replacing a lost recording device and about the compute
 * device each library will use. The reconnect requests share the engine handle: the target index
 * set by one is read by the other, which leaves the matching devices in the handle as candidates.
 * The two GPU requests resolve the device through one helper, so they follow the same fallback.
 */
#include "recording/device_commands.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "bench/resolve_device.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"

namespace razuvod::app::system {

std::optional<engine::GGMLDeviceInfo> will_use_device(ManagedSettings& settings,
                                                      bench::GGMLGpuExecutor executor,
                                                      const bench::BenchSources& sources) {
    std::optional<ggml::GGMLDeviceSettings> saved;
    {
        // The inner scope releases the settings lock before the device is resolved; only the copy
        // in `saved` is used from here on.
        const auto held = settings.lock();
        saved = executor == bench::GGMLGpuExecutor::WhisperCpp ? held->whisper_cpp_gpu_device_info
                                                               : held->llama_cpp_gpu_device_info;
    }
    auto device = bench::resolve_will_use_device(executor, saved, sources);
    // Tried again only when a saved choice was given, since without one the first call already
    // asked for the default.
    if (!device && saved) {
        // The saved device is gone: the default one is used instead.
        device = bench::resolve_will_use_device(executor, std::nullopt, sources);
    }
    return device;
}

}  // namespace razuvod::app::system

namespace razuvod::app::commands::bodies {

CommandResult<List<Text>> list_reconnect_devices(EngineState& engine_state,
                                                 AudioDeviceSource& devices) {
    return process_result_async([&]() -> Result<List<Text>> {
        std::vector<engine::AudioDevice> listed = RZ_TRY(devices.list_loopback_devices());
        std::vector<engine::AudioDevice> microphones = RZ_TRY(devices.list_input_devices());
        // Loopback devices come first, then microphones, and the matches keep that order.
        std::ranges::move(microphones, std::back_inserter(listed));

        auto handle = engine_state.lock();
        if (!handle->reconnect_target_device) {
            return std::unexpected(ErrorStack::create(Error::reconnect_target_device_not_set()));
        }
        const std::size_t target = *handle->reconnect_target_device;
        // The target is stored unchecked, so the range is tested here: with two recording devices,
        // 0 and 1 pass and 2 fails.
        if (target >= handle->recording_devices.size()) {
            return std::unexpected(
                ErrorStack::create(Error::out_of_range(target, handle->recording_devices.size())));
        }
        // These names refer into the handle, which stays locked until the lambda returns.
        const auto& [name, spec] = handle->recording_devices[target];
        // Cleared only after the checks, so a failed request keeps the earlier candidates.
        handle->reconnect_candidates.clear();
        List<Text> names;
        for (auto& device : listed) {
            if (device.name == name && device.spec == spec) {
                // The name is copied before the device is moved. Both lists grow together, so a
                // position in the returned names is the same position in the candidates.
                names.push_back(device.name);
                handle->reconnect_candidates.push_back(std::move(device));
            }
        }
        return names;
    });
}

CommandResult<Unit> set_reconnect_target_device(EngineState& engine_state, Usize device) {
    // The index is not compared with the recording devices here; listing the candidates does that.
    engine_state.lock()->reconnect_target_device = device;
    return Unit{};
}

CommandResult<Unit> setup_state(EngineState& engine_state) {
    engine_state.lock()->transcription_model.reset();
    return Unit{};
}

Opt<GGMLDeviceSettings> get_will_use_gpu_device(EngineSettings& settings,
                                                GGMLGpuExecutor executor) {
    const auto device = system::will_use_device(settings, executor, bench::BenchSources::engine());
    if (!device) {
        return std::nullopt;
    }
    return GGMLDeviceSettings{.name = device->name,
                              .backend = device->backend,
                              .same_name_index = device->same_name_index};
}

Pair<U64, U64> get_gpu_vram(EngineSettings& settings, GGMLGpuExecutor executor) {
    const auto device = system::will_use_device(settings, executor, bench::BenchSources::engine());
    // A missing device and unknown memory both arrive at the conversion as an empty value, which
    // gives [0, 0].
    const auto live = device ? device->get_ggml_device() : std::nullopt;
    const auto vram = engine::GpuVram::from_memory(live ? live->memory() : std::nullopt);
    return {vram.total, vram.used};
}

}  // namespace razuvod::app::commands::bodies
