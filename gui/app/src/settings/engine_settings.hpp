#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error_stack/result.hpp"
#include "ggml/device_settings.hpp"
#include "lang/language.hpp"
#include "models/ai_model_type.hpp"
#include "settings/audio_device_output_type.hpp"
#include "settings/settings_writer.hpp"
#include "settings/transcript_llm_proofread_model_mode.hpp"
#include "wespeaker/model_type.hpp"

namespace razuvod::app {

// The settings file and its backup copy, directly in the data directory.
inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
inline constexpr std::string_view SETTINGS_BACKUP_FILE_NAME = "settings.json.bak";

// The log target of the settings.
inline constexpr std::string_view SETTINGS_LOG_TARGET = "razuvod_lib::settings";

// "m4a": the audio encoder of a new record and of a file without the key.
std::string default_audio_encoder();

// "wav", "ogg" or "m4a", exactly: the encoders `audio_encoder` may name.
bool is_audio_encoder(std::string_view encoder);

// The user's persistent configuration, mirrored by "settings.json". The running application
// holds one record behind one lock (settings/managed_settings.hpp): a caller holds the lock
// while it reads or changes the record and across write().
//
// A default-constructed record is the default record. The members are the file's keys, in the
// order they are written.
struct EngineSettings {
    std::optional<models::AIModelType> transcription_model;
    std::string transcription_lang = "auto";
    bool transcription_translate = false;
    std::optional<std::filesystem::path> output_dir;
    // Per input device, which outputs a recording makes of it.
    std::unordered_map<std::string, std::vector<AudioDeviceOutputType>> enabled_outputs;
    // Newest first, no two equal, at most RECENT_OUTPUT_DIR_LIMIT.
    std::vector<std::string> recent_output_dir;
    std::string audio_encoder = default_audio_encoder();
    bool dev_mode = false;
    // The user's answer on crash reports; none until asked, and then never none again.
    std::optional<bool> send_diagnosis;
    bool proofreading = true;
    std::vector<std::string> add_registered_speakers;
    std::vector<std::string> pre_add_speakers;
    bool use_online_ai_transcriber = false;
    bool summarize_transcript = false;
    std::optional<models::AIModelType> translate_transcript_model;
    bool translate_transcript = false;
    // Never Auto or Unknown once loaded or set.
    engine::Language translate_transcript_to_language = engine::Language::Japanese;
    std::optional<models::AIModelType> summarize_transcript_model;
    std::optional<models::AIModelType> chat_llm_model;
    std::optional<TranscriptLlmProofreadModelMode> llm_proofread_transcript_model_mode;
    engine::WeSpeakerModelType speaker_embedding_model =
        engine::WeSpeakerModelType::VoxCelebEcapaTdnn512;
    // None: the device chosen automatically.
    std::optional<ggml::GGMLDeviceSettings> llama_cpp_gpu_device_info;
    std::optional<ggml::GGMLDeviceSettings> whisper_cpp_gpu_device_info;
    bool audio_preprocessing_enabled = true;
    std::vector<std::int64_t> glossary_term_group_ids;

    // Where write() puts the file; not part of it. Set by load() and copy_backup().
    std::optional<std::filesystem::path> settings_path;
    // What writes the file; the application's writer when none. Not part of the file.
    std::shared_ptr<SettingsWriter> writer;
    // While set, write() hands the file's text to the writer and returns at once, and the
    // write's outcome comes here instead (settings/settings_commands.cpp sets it around a
    // command's change, so that the window's thread never waits for the disk). Not part of
    // the file.
    std::shared_ptr<SettingsWriteOutcome> unwaited_writes;

    static constexpr std::size_t RECENT_OUTPUT_DIR_LIMIT = 10;

    // Reads "settings.json" of `directory` (settings/settings_reader.cpp). A missing file is
    // the default record; a field value that does not fit takes its type's empty value with an
    // error log line. Fails when the file cannot be read or is not UTF-8, when it holds no
    // settings object or array, and when the glossary group ids are bad. Rewrites the file
    // when it held legacy keys or an unusable translation target.
    static Result<EngineSettings> load(const std::filesystem::path& directory,
                                       Location where = std::source_location::current());

    // Replaces the file at `settings_path` with the record, through the writer and in the
    // order of the calls: a temporary file beside it is written, flushed and renamed over it,
    // so a failure leaves the old file whole. Waits for the write unless `unwaited_writes` is
    // set. Fails with AppDataDirectoryNotSet without a path, with Internal when `output_dir` is
    // not UTF-8.
    Result<void> write(Location where = std::source_location::current()) const;

    // A default record with this one's `settings_path` and writer.
    EngineSettings reseted() const;

    // Points `settings_path` at "settings.json" of `directory` and copies that file to
    // "settings.json.bak"; a failed copy is ignored.
    void copy_backup(const std::filesystem::path& directory);

    // The update operations: each changes the record first, then rewrites the file; a failed
    // write leaves the change in place.
    Result<void> set_output_dir(std::filesystem::path dir,
                                Location where = std::source_location::current());
    // Only "wav", "ogg" or "m4a"; another text fails with AudioEncoderNotFound and changes
    // nothing.
    Result<void> set_audio_encoder(std::string encoder,
                                   Location where = std::source_location::current());
    Result<void> set_pre_add_speakers(std::vector<std::string> speakers,
                                      Location where = std::source_location::current());
    // Moves `path` to the front (byte-exact match), keeping at most the 10 newest.
    Result<void> add_recent_output_dir(std::string path,
                                       Location where = std::source_location::current());
    Result<void> set_transcription_lang(std::string lang,
                                        Location where = std::source_location::current());
    bool is_device_output_enabled(std::string_view device, AudioDeviceOutputType type) const;
    // Gives the device an entry (also when disabling), then adds `type` once or removes it.
    Result<void> set_device_output_enabled(std::string device, AudioDeviceOutputType type,
                                           bool enabled,
                                           Location where = std::source_location::current());
    Result<void> set_add_registered_speakers(std::vector<std::string> speakers,
                                             Location where = std::source_location::current());
    Result<void> set_glossary_term_group_ids(std::vector<std::int64_t> ids,
                                             Location where = std::source_location::current());
    Result<void> set_llama_cpp_gpu_device_info(std::optional<ggml::GGMLDeviceSettings> device,
                                               Location where = std::source_location::current());
    Result<void> set_whisper_cpp_gpu_device_info(std::optional<ggml::GGMLDeviceSettings> device,
                                                 Location where = std::source_location::current());
    // Auto and Unknown fail with EngineError::InvalidParameter and change nothing.
    Result<void> set_translate_transcript_to_language(
        engine::Language language, Location where = std::source_location::current());
};

// The file's text for the record: pretty-printed JSON, keys in member order, `send_diagnosis`
// left out while none. Fails only when `output_dir` is not UTF-8.
Result<std::string> settings_file_text(const EngineSettings& settings,
                                       Location where = std::source_location::current());

}  // namespace razuvod::app
