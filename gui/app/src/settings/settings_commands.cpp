/*
 * Answers the settings commands by way of three helpers that own the locking. Getters pass a small
 * reader to read_settings, which copies the value out under the settings lock. Setters pass a
 * change to update_settings, which applies it under the same lock and answers later, when the
 * queued write reports its outcome. The registered voice commands go through on_store instead,
 * which holds the speaker store's lock and answers directly. A new command should use one of these
 * helpers, so that errors are turned into command results in the same way and no reply is sent
 * with a lock held.
 */
#include "settings/settings_commands.hpp"

#include <memory>
#include <utility>

#include "audio/decoder/format.hpp"
#include "error/process_result.hpp"
#include "save/audio/audio_encoder.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::commands::bodies {

namespace {

using Record = app::EngineSettings;

// What `read` takes of the record, copied out under the settings lock.
template <class Read>
auto read_settings(EngineSettings& settings, Read&& read) {
    const auto held = settings.lock();
    return read(std::as_const(*held));
}

// Runs `change` (which changes the record and rewrites the file) under the settings lock. The
// rewrite is handed to the settings writer without waiting for the disk, and the answer comes
// once it is written; a failure is answered outside the lock.
template <class Change>
LaterResult<Unit> update_settings(EngineSettings& settings, Change&& change,
                                  Location where = std::source_location::current()) {
    // Shared, because both the record's write and the reply callback below need it, and the
    // callback outlives this call.
    auto written = std::make_shared<SettingsWriteOutcome>();
    CommandResult<Unit> changed = process_result_sync([&]() -> Result<Unit> {
        auto held = settings.lock();
        // Has to be set before `change` runs, since the write started inside `change` looks here
        // for where to report its outcome.
        held->unwaited_writes = written;
        Result<void> result = change(*held);
        // Cleared before the result is examined: RZ_TRY_AT returns early on an error, and a
        // pointer left behind would tie a later write to this command's outcome.
        held->unwaited_writes.reset();
        RZ_TRY_AT(where, std::move(result));
        return Unit{};
    });
    // A refused or failed change is answered at once; waiting on `written` could then wait for a
    // write that was never started.
    if (!changed) {
        return LaterResult<Unit>::now(std::move(changed));
    }
    // Captures by value, as this function has returned by the time the reply is attached. The
    // reply is sent only when `written` has an outcome.
    return {[written, where](LaterResult<Unit>::Reply reply) {
        written->then([reply = std::move(reply), where](const Result<void>& outcome) mutable {
            reply(process_result_sync([&]() -> Result<Unit> {
                // The outcome arrives as a const reference, so a copy is made for the macro to
                // take the error from.
                RZ_TRY_AT(where, Result<void>(outcome));
                return Unit{};
            }));
        });
    }};
}

// Runs one operation of the speaker store under its lock; a failure is answered once the lock
// is released.
template <class Operation>
auto on_store(SpeakerStore& store, Operation&& operation,
              Location where = std::source_location::current()) {
    return process_result_async([&]() {
        auto held = store.lock();
        return add_caller(operation(*held), where);
    });
}

// Commands answer with Unit where the store returns nothing; an error is moved through unchanged.
Result<Unit> as_unit(Result<void> result) {
    if (!result) {
        return std::unexpected(std::move(result).error());
    }
    return Unit{};
}

}  // namespace

Opt<AIModelType> settings_get_enabled_transcription_model_type(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.transcription_model; });
}

// A path's native bytes need not be UTF-8, while Text goes out as text, so they are repaired
// first. Under the maximal subpart rule a cut-off sequence such as F0 9F 92 becomes one U+FFFD,
// not three. The repaired text may therefore differ from the real path and should not be used to
// open the folder.
Text settings_get_output_dir(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) {
        return s.output_dir
                   ? utf8::repaired(s.output_dir->native(), utf8::IllFormed::MaximalSubpart)
                   : Text();
    });
}

Text settings_get_transcription_lang(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.transcription_lang; });
}

bool settings_get_transcription_translate(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.transcription_translate; });
}

// The pattern for fields without a rule: assign, then return the result of write(). Capturing by
// reference is fine because update_settings runs the change before it returns; only the wait for
// the disk comes later.
LaterResult<Unit> settings_set_transcription_translate(EngineSettings& settings, bool translate) {
    return update_settings(settings, [&](Record& s) {
        s.transcription_translate = translate;
        return s.write();
    });
}

// The record works out this answer itself, so the whole query runs under the lock, not just a
// field copy.
bool settings_is_device_output_enabled(EngineSettings& settings, Text device,
                                       AudioDeviceOutputType output_type) {
    return read_settings(
        settings, [&](const Record& s) { return s.is_device_output_enabled(device, output_type); });
}

// The record's own setter does both the change and the write here, so no write() follows it.
// `device` is moved from, which is allowed because the change runs once.
LaterResult<Unit> settings_set_device_output_enabled(EngineSettings& settings, Text device,
                                                     AudioDeviceOutputType output_type,
                                                     bool enabled) {
    return update_settings(settings, [&](Record& s) {
        return s.set_device_output_enabled(std::move(device), output_type, enabled);
    });
}

LaterResult<Unit> settings_add_recent_output_dir(EngineSettings& settings, Text path) {
    // Runs straight on the calling thread, as the other setters do here.
    return update_settings(settings,
                           [&](Record& s) { return s.add_recent_output_dir(std::move(path)); });
}

List<Text> settings_get_recent_output_dir(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.recent_output_dir; });
}

Text settings_get_audio_encoder(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.audio_encoder; });
}

// Takes no settings and no lock: the list is built afresh on each call from the encoders the
// engine reports, in the engine's order.
List<Text> settings_get_all_audio_encoders() {
    List<Text> encoders;
    for (const engine::AudioEncoder encoder : engine::audio_encoder_availables()) {
        encoders.emplace_back(engine::audio_encoder_text(encoder));
    }
    return encoders;
}

LaterResult<Unit> settings_set_audio_encoder(EngineSettings& settings, Text encoder) {
    return update_settings(settings,
                           [&](Record& s) { return s.set_audio_encoder(std::move(encoder)); });
}

bool settings_is_dev_mode(EngineSettings& /*settings*/) {
    return false;
}

// Still rewrites the file, so a true left in the record is replaced by false.
LaterResult<Unit> settings_set_dev_mode(EngineSettings& settings, bool /*dev_mode*/) {
    return update_settings(settings, [](Record& s) {
        s.dev_mode = false;
        return s.write();
    });
}

// The stored answer has three states, and this folds "not answered" into false. Empty, false and
// true give false, false and true here, but null, false and true from
// settings_get_send_diagnosis_consent.
bool settings_is_send_diagnosis(EngineSettings& settings) {
    return read_settings(settings,
                         [](const Record& s) { return s.send_diagnosis.value_or(false); });
}

Opt<bool> settings_get_send_diagnosis_consent(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.send_diagnosis; });
}

// Runs in two stages. The record is changed and its write queued before this returns; crash
// reporting is switched only in the callback, after the write has succeeded. If apply then fails,
// the caller gets that error, but the new answer stays stored.
LaterResult<Unit> settings_set_send_diagnosis(EngineSettings& settings,
                                              CrashReportingSwitch& crash_reporting,
                                              bool send_diagnosis) {
    LaterResult<Unit> stored = update_settings(settings, [&](Record& s) {
        s.send_diagnosis = send_diagnosis;
        return s.write();
    });
    // `apply` is copied, so the callback does not depend on the crash_reporting reference staying
    // alive. The callback moves its captures onward and so can be run only once.
    return {[stored = std::move(stored), apply = crash_reporting.apply,
             send_diagnosis](LaterResult<Unit>::Reply reply) mutable {
        std::move(stored.answer)([reply = std::move(reply), apply = std::move(apply),
                                  send_diagnosis](CommandResult<Unit> written) mutable {
            if (!written) {
                reply(std::move(written));  // crash reporting stays as it was
                return;
            }
            reply(process_result_sync([&] { return as_unit(apply(send_diagnosis)); }));
        });
    }};
}

LaterResult<Unit> settings_set_proofreading(EngineSettings& settings, bool enabled) {
    return update_settings(settings, [&](Record& s) {
        s.proofreading = enabled;
        return s.write();
    });
}

bool settings_is_proofreading(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.proofreading; });
}

// Copies the engine's range into a list of its own; no setting is involved, so no lock is taken.
List<StaticText> settings_get_supported_audio_read_extensions() {
    const auto extensions = engine::get_supported_extensions();
    return {extensions.begin(), extensions.end()};
}

bool settings_is_audio_preprocessing_enabled(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.audio_preprocessing_enabled; });
}

LaterResult<Unit> settings_set_audio_preprocessing_enabled(EngineSettings& settings, bool enabled) {
    return update_settings(settings, [&](Record& s) {
        s.audio_preprocessing_enabled = enabled;
        return s.write();
    });
}

List<I64> settings_get_glossary_term_group_ids(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.glossary_term_group_ids; });
}

LaterResult<Unit> settings_set_glossary_term_group_ids(EngineSettings& settings,
                                                       List<I64> group_ids) {
    return update_settings(
        settings, [&](Record& s) { return s.set_glossary_term_group_ids(std::move(group_ids)); });
}

// Changes a list kept in the settings record, not the speaker store: nothing here checks the
// entries against the registered voices.
LaterResult<Unit> settings_set_add_registered_speakers(EngineSettings& settings,
                                                       List<Text> speakers) {
    return update_settings(
        settings, [&](Record& s) { return s.set_add_registered_speakers(std::move(speakers)); });
}

List<Text> settings_get_add_registered_speakers(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.add_registered_speakers; });
}

LaterResult<Unit> settings_set_pre_add_speakers(EngineSettings& settings, List<Text> speakers) {
    return update_settings(settings,
                           [&](Record& s) { return s.set_pre_add_speakers(std::move(speakers)); });
}

List<Text> settings_get_pre_add_speakers(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.pre_add_speakers; });
}

// The operation already returns a list, so it needs no as_unit.
CommandResult<List<SpeakerStoreMetadata>> settings_get_all_registered_speakers(
    SpeakerStore& store) {
    return on_store(store, [](engine::SpeakerStore& s) { return s.get_registered_speakers(); });
}

CommandResult<Unit> settings_remove_registered_speaker(SpeakerStore& store, Text name) {
    return on_store(store,
                    [&](engine::SpeakerStore& s) { return as_unit(s.remove_speaker(name)); });
}

// Works on the speaker store alone. Entries equal to the old name in the settings lists,
// add_registered_speakers and pre_add_speakers, are not renamed by this command.
CommandResult<Unit> settings_change_registered_speaker_name(SpeakerStore& store, Text old_name,
                                                            Text new_name) {
    return on_store(store, [&](engine::SpeakerStore& s) {
        return as_unit(s.change_speaker_name(old_name, new_name));
    });
}

CommandResult<Unit> settings_set_registered_speaker_color(SpeakerStore& store, Text name,
                                                          SQLColor color) {
    return on_store(
        store, [&](engine::SpeakerStore& s) { return as_unit(s.set_speaker_color(name, color)); });
}

LaterResult<Unit> settings_set_use_online_ai_transcriber(EngineSettings& settings, bool enabled) {
    return update_settings(settings, [&](Record& s) {
        s.use_online_ai_transcriber = enabled;
        return s.write();
    });
}

bool settings_is_use_online_ai_transcriber(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.use_online_ai_transcriber; });
}

bool settings_is_summarize_transcript(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.summarize_transcript; });
}

// The switch and the model are separate fields; turning this on does not check that
// summarize_transcript_model is set.
LaterResult<Unit> settings_set_summarize_transcript(EngineSettings& settings, bool enabled) {
    return update_settings(settings, [&](Record& s) {
        s.summarize_transcript = enabled;
        return s.write();
    });
}

Opt<AIModelType> settings_get_summarize_transcript_model(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.summarize_transcript_model; });
}

// Takes a plain model while the getter returns an optional one, so this command can replace the
// choice but not clear it. The chat, translation and proofreading mode setters work the same way.
LaterResult<Unit> settings_set_summarize_transcript_model(EngineSettings& settings,
                                                          AIModelType model) {
    return update_settings(settings, [&](Record& s) {
        s.summarize_transcript_model = model;
        return s.write();
    });
}

Opt<AIModelType> settings_get_chat_llm_model(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.chat_llm_model; });
}

LaterResult<Unit> settings_set_chat_llm_model(EngineSettings& settings, AIModelType model) {
    return update_settings(settings, [&](Record& s) {
        s.chat_llm_model = model;
        return s.write();
    });
}

Opt<TranscriptLlmProofreadModelMode> settings_get_llm_proofread_transcript_model_mode(
    EngineSettings& settings) {
    return read_settings(settings,
                         [](const Record& s) { return s.llm_proofread_transcript_model_mode; });
}

LaterResult<Unit> settings_set_llm_proofread_transcript_model_mode(
    EngineSettings& settings, TranscriptLlmProofreadModelMode mode) {
    return update_settings(settings, [&](Record& s) {
        s.llm_proofread_transcript_model_mode = mode;
        return s.write();
    });
}

LaterResult<Unit> settings_set_translate_transcript_model(EngineSettings& settings,
                                                          AIModelType model) {
    return update_settings(settings, [&](Record& s) {
        s.translate_transcript_model = model;
        return s.write();
    });
}

Opt<AIModelType> settings_get_translate_transcript_model(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.translate_transcript_model; });
}

bool settings_is_translate_transcript(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.translate_transcript; });
}

LaterResult<Unit> settings_set_translate_transcript(EngineSettings& settings, bool translate) {
    return update_settings(settings, [&](Record& s) {
        s.translate_transcript = translate;
        return s.write();
    });
}

Language settings_get_translate_transcript_to_language(EngineSettings& settings) {
    return read_settings(settings,
                         [](const Record& s) { return s.translate_transcript_to_language; });
}

// Goes through the record's setter instead of assigning, because that is where the language is
// checked. For Auto the error comes back from the change, so update_settings answers at once
// without waiting for a write.
LaterResult<Unit> settings_set_translate_transcript_to_language(EngineSettings& settings,
                                                                Language language) {
    return update_settings(
        settings, [&](Record& s) { return s.set_translate_transcript_to_language(language); });
}

Opt<GGMLDeviceSettings> settings_get_llama_cpp_gpu_device_info(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.llama_cpp_gpu_device_info; });
}

// An empty device_info is a real value here and is passed on as it is, unlike in the model
// setters, which cannot clear their field.
LaterResult<Unit> settings_set_llama_cpp_gpu_device_info(EngineSettings& settings,
                                                         Opt<GGMLDeviceSettings> device_info) {
    return update_settings(settings, [&](Record& s) {
        return s.set_llama_cpp_gpu_device_info(std::move(device_info));
    });
}

Opt<GGMLDeviceSettings> settings_get_whisper_cpp_gpu_device_info(EngineSettings& settings) {
    return read_settings(settings, [](const Record& s) { return s.whisper_cpp_gpu_device_info; });
}

// Kept apart from the llama_cpp device: setting one does not change the other, so a caller that
// wants both on the same GPU has to send both commands.
LaterResult<Unit> settings_set_whisper_cpp_gpu_device_info(EngineSettings& settings,
                                                           Opt<GGMLDeviceSettings> device_info) {
    return update_settings(settings, [&](Record& s) {
        return s.set_whisper_cpp_gpu_device_info(std::move(device_info));
    });
}

}  // namespace razuvod::app::commands::bodies
