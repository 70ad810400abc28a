#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <utility>
#include <vector>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "recording/engine_struct.hpp"
#include "settings/audio_device_output_type.hpp"

namespace razuvod::app::setup {

// One input of a recording that gets a capture pipeline.
struct CaptureInput {
    engine::AudioDevice device;
    // What the pipeline writes, in the order chosen; never empty.
    std::vector<AudioDeviceOutputType> outputs;
    // The canonical path of an audio-file input; none for a live device.
    std::optional<std::filesystem::path> source_path;
};

// Takes the recording's chosen inputs out of the handle, in pipeline order: the system-audio
// sources, the microphones, then one file device per audio file. Each list is used when
// present; an audio file needs no system-audio listing. The device lists and all four output
// lists are left empty. An input without outputs gets no pipeline (an audio file without outputs
// is skipped with a warning). Fails with Other when a device list and its outputs differ in
// length, with the file system's error when an audio file cannot be resolved, and with
// NoDeviceFound when no input is left.
Result<std::vector<CaptureInput>> take_capture_inputs(
    EngineStruct& recording, Location where = std::source_location::current());

// The formats of the shared echo canceller: the first system-audio input's as the far end and
// the first microphone's as the near end; none unless the recording has both.
std::optional<std::pair<engine::AudioSpec, engine::AudioSpec>> echo_canceller_specs(
    const std::vector<CaptureInput>& inputs);

}  // namespace razuvod::app::setup
