#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "record/audio_stream_device.hpp"
#include "recording/audio_device_source.hpp"
#include "settings/audio_device_output_type.hpp"
#include "settings/locked.hpp"

namespace razuvod::app {

// What the front-end has chosen for the next recording, the device lists it last saw, and the
// reconnect choice that outlives a start. One value for the life of the process, managed as
// "engineState" behind its lock; `setup_reset` replaces it with a fresh one.
struct EngineStruct {
    // An index into `recording_devices`.
    std::optional<std::size_t> reconnect_target_device;
    // One entry per microphone of the last listing: the output types chosen for it, in order.
    std::vector<std::vector<AudioDeviceOutputType>> input_device_outputs;
    // The same for the system-audio sources of the last listing.
    std::vector<std::vector<AudioDeviceOutputType>> loopback_device_outputs;
    // At most one path after add_audio_file_input; as long as `audio_file_outputs`.
    std::vector<std::filesystem::path> audio_files;
    std::vector<std::vector<AudioDeviceOutputType>> audio_file_outputs;
    // One (device name, format) per capture pipeline of the current recording, in pipeline
    // order.
    std::vector<std::pair<std::string, engine::AudioSpec>> recording_devices;
    std::vector<engine::AudioDevice> reconnect_candidates;
    // Registered speakers to take part in the next recording.
    std::vector<std::string> speakers_from_store;
    std::optional<std::vector<engine::AudioDevice>> loopback_devices;
    std::optional<std::vector<engine::AudioDevice>> input_devices;
    std::optional<std::filesystem::path> output_dir;
    // The online recogniser may be used.
    bool use_online_transcriber = false;
    std::optional<models::AIModelType> transcription_model;

    // Lists the microphones (none without access, asking nobody), gives each an empty list of
    // output types, dropping every earlier choice, and keeps the list. A failed query leaves
    // the handle as it was.
    Result<std::span<const engine::AudioDevice>> list_input_devices(
        const AudioDeviceSource& source, Location where = std::source_location::current());
    // The same for the system-audio sources.
    Result<std::span<const engine::AudioDevice>> list_loopback_devices(
        const AudioDeviceSource& source, Location where = std::source_location::current());
    // Makes `path` the one audio-file input, producing `output_type`. The file is opened only
    // when the recording starts.
    void add_audio_file_input(const std::filesystem::path& path, AudioDeviceOutputType output_type);
};

// The managed handle: reached only while holding its lock.
using ManagedEngineState = Locked<EngineStruct>;

}  // namespace razuvod::app
