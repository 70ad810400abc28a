/*
 * Refreshes the device lists kept in the engine handle and sets its audio-file input. Both device
 * listings go through one helper that replaces the cached list and its output choices together, so
 * the two stay equally long. The file input keeps the same pairing between paths and output types.
 * Nothing here takes a lock; callers reach the handle through its own.
 */
#include "recording/engine_struct.hpp"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.hpp"
#include "recording/recording_log_target.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app {

namespace {

using CachedDevices = std::optional<std::vector<engine::AudioDevice>>;
using Outputs = std::vector<std::vector<AudioDeviceOutputType>>;

// One side's listing: the new list, with no output types chosen yet, replaces the cached one.
Result<std::span<const engine::AudioDevice>> relist(
    bool authorized, Result<std::vector<engine::AudioDevice>> (AudioDeviceSource::*list)() const,
    const AudioDeviceSource& source, CachedDevices& cached, Outputs& outputs, Location where) {
    // Stays empty without access, which still replaces the cached list and is not an error.
    std::vector<engine::AudioDevice> devices;
    if (authorized) {
        // A failed query returns here, before either the cache or the outputs are touched.
        devices = RZ_TRY_AT(where, (source.*list)());
    }
    // Must come before the move below, which empties `devices`. Three listed devices give three
    // empty lists of output types.
    outputs.assign(devices.size(), {});
    cached = std::move(devices);
    // The span points into the cached vector, so it is good only until the next listing of that
    // side or the replacement of the handle.
    return std::span<const engine::AudioDevice>(*cached);
}

// The output types by name, for the log: [["Audio", "Text"]].
std::vector<std::vector<std::string_view>> output_names(const Outputs& outputs) {
    std::vector<std::vector<std::string_view>> names;
    for (const auto& types : outputs) {
        auto& list = names.emplace_back();
        for (const AudioDeviceOutputType type : types) {
            list.push_back(audio_device_output_type_name(type));
        }
    }
    return names;
}

}  // namespace

Result<std::span<const engine::AudioDevice>> EngineStruct::list_input_devices(
    const AudioDeviceSource& source, Location where) {
    return relist(source.is_mic_authorized(), &AudioDeviceSource::list_input_devices, source,
                  input_devices, input_device_outputs, where);
}

Result<std::span<const engine::AudioDevice>> EngineStruct::list_loopback_devices(
    const AudioDeviceSource& source, Location where) {
    return relist(source.is_loopback_authorized(), &AudioDeviceSource::list_loopback_devices,
                  source, loopback_devices, loopback_device_outputs, where);
}

void EngineStruct::add_audio_file_input(const std::filesystem::path& path,
                                        AudioDeviceOutputType output_type) {
    // Both lists are cleared and refilled together, so index 0 of one belongs to index 0 of the
    // other.
    audio_files.clear();
    audio_file_outputs.clear();
    const std::string file_name = path.filename().native();
    // A path ending in a separator has an empty file name, and a name need not be valid UTF-8;
    // both are logged as "unknown".
    RZ_TRACE(RECORDING_LOG_TARGET, "Adding audio file input: {} with output type: {}",
             file_name.empty() || !utf8::is_valid(file_name) ? std::string("unknown") : file_name,
             audio_device_output_type_name(output_type));
    audio_files.push_back(path);
    audio_file_outputs.push_back({output_type});

    std::vector<std::string> paths;
    for (const auto& file : audio_files) {
        // Only the logged text is repaired; the stored path keeps its original bytes, which are
        // needed to open the file.
        paths.push_back(utf8::repaired(file.native(), utf8::IllFormed::MaximalSubpart));
    }
    RZ_TRACE(RECORDING_LOG_TARGET, "Current audio files: {}", paths);
    RZ_TRACE(RECORDING_LOG_TARGET, "Current audio file outputs: {}",
             output_names(audio_file_outputs));
}

}  // namespace razuvod::app
