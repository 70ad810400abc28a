#pragma once

// The bodies of the settings commands. A getter copies one field out under the settings lock.
// A setter changes the field under the lock (validating first where the field has a rule),
// hands the rewrite of "settings.json" to the settings writer, and once it is written answers
// null or the CommandError of the failure; a failed write keeps the change in memory. The
// calling thread never waits for the disk. The registered
// voice commands work on the speaker store under its own lock.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "error/later_result.hpp"

namespace razuvod::app::commands::bodies {

// Recording output, transcription and diagnostics.
Opt<AIModelType> settings_get_enabled_transcription_model_type(EngineSettings& settings);
// Empty when no folder is set; bytes that are not UTF-8 become U+FFFD.
Text settings_get_output_dir(EngineSettings& settings);
Text settings_get_transcription_lang(EngineSettings& settings);
bool settings_get_transcription_translate(EngineSettings& settings);
LaterResult<Unit> settings_set_transcription_translate(EngineSettings& settings, bool translate);
bool settings_is_device_output_enabled(EngineSettings& settings, Text device,
                                       AudioDeviceOutputType output_type);
LaterResult<Unit> settings_set_device_output_enabled(EngineSettings& settings, Text device,
                                                     AudioDeviceOutputType output_type,
                                                     bool enabled);
LaterResult<Unit> settings_add_recent_output_dir(EngineSettings& settings, Text path);
List<Text> settings_get_recent_output_dir(EngineSettings& settings);
Text settings_get_audio_encoder(EngineSettings& settings);
// "wav", "ogg", "m4a".
List<Text> settings_get_all_audio_encoders();
LaterResult<Unit> settings_set_audio_encoder(EngineSettings& settings, Text encoder);
// Always false, whatever the record holds.
bool settings_is_dev_mode(EngineSettings& settings);
// Stores false whatever it is given.
LaterResult<Unit> settings_set_dev_mode(EngineSettings& settings, bool dev_mode);
bool settings_is_send_diagnosis(EngineSettings& settings);
Opt<bool> settings_get_send_diagnosis_consent(EngineSettings& settings);
// Stores and writes the answer, then, unless the write failed, switches crash reporting
// outside the settings lock.
LaterResult<Unit> settings_set_send_diagnosis(EngineSettings& settings,
                                              CrashReportingSwitch& crash_reporting,
                                              bool send_diagnosis);
LaterResult<Unit> settings_set_proofreading(EngineSettings& settings, bool enabled);
bool settings_is_proofreading(EngineSettings& settings);
// The audio file extensions a file input accepts.
List<StaticText> settings_get_supported_audio_read_extensions();
bool settings_is_audio_preprocessing_enabled(EngineSettings& settings);
LaterResult<Unit> settings_set_audio_preprocessing_enabled(EngineSettings& settings, bool enabled);
List<I64> settings_get_glossary_term_group_ids(EngineSettings& settings);
LaterResult<Unit> settings_set_glossary_term_group_ids(EngineSettings& settings,
                                                       List<I64> group_ids);

// Speaker lists and registered voices.
LaterResult<Unit> settings_set_add_registered_speakers(EngineSettings& settings,
                                                       List<Text> speakers);
List<Text> settings_get_add_registered_speakers(EngineSettings& settings);
LaterResult<Unit> settings_set_pre_add_speakers(EngineSettings& settings, List<Text> speakers);
List<Text> settings_get_pre_add_speakers(EngineSettings& settings);
// Ordered by name, byte by byte.
CommandResult<List<SpeakerStoreMetadata>> settings_get_all_registered_speakers(SpeakerStore& store);
CommandResult<Unit> settings_remove_registered_speaker(SpeakerStore& store, Text name);
CommandResult<Unit> settings_change_registered_speaker_name(SpeakerStore& store, Text old_name,
                                                            Text new_name);
CommandResult<Unit> settings_set_registered_speaker_color(SpeakerStore& store, Text name,
                                                          SQLColor color);

// Language models, GPU devices and the online recogniser. The model setters store any model.
LaterResult<Unit> settings_set_use_online_ai_transcriber(EngineSettings& settings, bool enabled);
bool settings_is_use_online_ai_transcriber(EngineSettings& settings);
bool settings_is_summarize_transcript(EngineSettings& settings);
LaterResult<Unit> settings_set_summarize_transcript(EngineSettings& settings, bool enabled);
Opt<AIModelType> settings_get_summarize_transcript_model(EngineSettings& settings);
LaterResult<Unit> settings_set_summarize_transcript_model(EngineSettings& settings,
                                                          AIModelType model);
Opt<AIModelType> settings_get_chat_llm_model(EngineSettings& settings);
LaterResult<Unit> settings_set_chat_llm_model(EngineSettings& settings, AIModelType model);
Opt<TranscriptLlmProofreadModelMode> settings_get_llm_proofread_transcript_model_mode(
    EngineSettings& settings);
LaterResult<Unit> settings_set_llm_proofread_transcript_model_mode(
    EngineSettings& settings, TranscriptLlmProofreadModelMode mode);
LaterResult<Unit> settings_set_translate_transcript_model(EngineSettings& settings,
                                                          AIModelType model);
Opt<AIModelType> settings_get_translate_transcript_model(EngineSettings& settings);
bool settings_is_translate_transcript(EngineSettings& settings);
LaterResult<Unit> settings_set_translate_transcript(EngineSettings& settings, bool translate);
Language settings_get_translate_transcript_to_language(EngineSettings& settings);
// Auto and Unknown are refused (EngineError::InvalidParameter) and change nothing.
LaterResult<Unit> settings_set_translate_transcript_to_language(EngineSettings& settings,
                                                                Language language);
Opt<GGMLDeviceSettings> settings_get_llama_cpp_gpu_device_info(EngineSettings& settings);
// Null returns to automatic selection.
LaterResult<Unit> settings_set_llama_cpp_gpu_device_info(EngineSettings& settings,
                                                         Opt<GGMLDeviceSettings> device_info);
Opt<GGMLDeviceSettings> settings_get_whisper_cpp_gpu_device_info(EngineSettings& settings);
LaterResult<Unit> settings_set_whisper_cpp_gpu_device_info(EngineSettings& settings,
                                                           Opt<GGMLDeviceSettings> device_info);

}  // namespace razuvod::app::commands::bodies
