#pragma once

// The bodies of the recording set-up commands: device listings and output choices, the
// audio-file input, speakers, language, output folder and transcription model, the reset, the
// permissions and the compute devices. Each change of the recording handle is made under its
// lock; the handle is taken before the settings where a command holds both.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// The microphones or system-audio sources, listed anew: that side's output choices are
// dropped.
CommandResult<List<AudioDevice>> list_input_devices(EngineState& engine_state,
                                                    AudioDeviceSource& devices);
CommandResult<List<AudioDevice>> list_loopback_devices(EngineState& engine_state,
                                                       AudioDeviceSource& devices);
// Adds an output type to the device at `device` of the last listing of that side; OutOfRange
// past it.
CommandResult<Unit> setup_add_input_device_output(EngineState& engine_state, Usize device,
                                                  AudioDeviceOutputType output_type);
CommandResult<Unit> setup_add_output_device_output(EngineState& engine_state, Usize device,
                                                   AudioDeviceOutputType output_type);
// Replaces the audio-file input, if any.
CommandResult<Unit> setup_add_audio_file_input(EngineState& engine_state, Text file_path,
                                               AudioDeviceOutputType output_type);
CommandResult<Unit> setup_set_speakers_from_store(EngineState& engine_state, List<Text> speakers);
CommandResult<Unit> setup_set_transcription_lang(EngineSettings& settings, Text lang);
// The handle keeps the folder even when the settings cannot be written.
CommandResult<Unit> setup_set_output_dir(EngineState& engine_state, EngineSettings& settings,
                                         Text path);
// Whether the file system reports anything at `path`, following links.
bool setup_check_output_dir_exists(Text path);
// Saves the model and turns the online recogniser off in the settings, then gives the handle
// the model; a failed write leaves the handle as it was.
CommandResult<Unit> setup_set_use_transcription_model_type(EngineState& engine_state,
                                                           EngineSettings& settings,
                                                           AIModelType model_type);
// Changes the handle only, never the settings.
CommandResult<Unit> setup_set_use_openai_gpt4o(EngineState& engine_state, bool enabled);
// Finishes every capture pipeline of the engine, then replaces the handle by a fresh one.
CommandResult<Unit> setup_reset(EngineState& engine_state);

// Sound-server access: on Linux, granted when the server answers.
CommandResult<bool> is_mic_authorized(AudioDeviceSource& devices);
CommandResult<bool> is_mic_authorize_requested(AudioDeviceSource& devices);
CommandResult<Unit> request_mic_authorization(AudioDeviceSource& devices);
CommandResult<bool> is_loopback_authorized(AudioDeviceSource& devices);
// Always true.
CommandResult<bool> is_loopback_authorize_requested();
CommandResult<Unit> request_loopback_authorization(AudioDeviceSource& devices);

// The GPUs whisper.cpp or llama.cpp can use, in order of preference.
List<GGMLDeviceProperties> setup_list_whisper_cpp_available_backends();
List<GGMLDeviceProperties> setup_list_llama_cpp_available_backends();
// The processors the process may run on, at most 4; 1 when that cannot be read.
CommandResult<Usize> setup_get_max_num_threads();

}  // namespace razuvod::app::commands::bodies
