#pragma once

// The recording start: the session folder, the transcriber, the history session with its
// transcript instance, the LLM tasks, the capture pipelines and the speakers, undone as a whole
// when a step fails.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bench/bench_sources.hpp"
#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error/command_error.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "secure_store/api_key_store.hpp"
#include "settings/managed_settings.hpp"
#include "transcript_data/embedding_store/speaker_store.hpp"

namespace razuvod::app {

// What the set-up of one LLM task of a starting recording is given.
struct LlmTaskContext {
    const AppHandle& app;
    ManagedSettings& settings;
    // The llama.cpp device resolved from the settings.
    std::optional<engine::GGMLDeviceInfo> device;
    const engine::TranscriptInstanceEventSender& instance;
    engine::TranscriptInstanceKey instance_key;
    // The recording's session in the history; none for a restart, which names no session.
    std::optional<std::string> history_session_id;
};

// Sets up one LLM task of the recording; a failure does not stop the recording.
using LlmTaskSetup = std::function<Result<void>(const LlmTaskContext&)>;

// What the recording start reaches outside the engine; managed beside the recording handle.
struct RecordingStartServices {
    // The application data directory (the models are below it); none when there is none.
    std::function<std::optional<std::filesystem::path>()> app_data_dir;
    // Opens the registered-speaker store.
    std::function<Result<engine::SpeakerStore>()> create_embedding_store;
    // Where the online recogniser's API key is stored.
    secure_store::ApiKeyStore api_keys;
    // The compute devices the recognisers and language models choose from.
    const bench::BenchSources* devices = &bench::BenchSources::engine();
    // The local time now as "%Y-%m-%d_%H-%M-%S": the session folder's name.
    std::function<std::string()> session_folder_name;
    // Empty: the recording gets no such task.
    LlmTaskSetup setup_summarization_task;
    LlmTaskSetup setup_proofread_task;
    LlmTaskSetup setup_translation_task;

    // The running system's: the data folders of the environment, the default secret store,
    // the local clock, and no LLM tasks (the window's set-up installs them).
    static RecordingStartServices system();
};

// The folder "{output_dir}/{name}", or "{name}_1", "{name}_2" ... when that exists, created so
// that no two starts share one. `output_dir` must exist: a missing one fails with its I/O error.
Result<std::filesystem::path> create_session_folder(
    const std::filesystem::path& output_dir, const std::string& name,
    Location where = std::source_location::current());

namespace commands::bodies {

// Starts a recording from the handle's set-up and answers its transcript instance's key. An
// output folder that is not an existing folder is refused (OutputDirNotFound naming it), as an
// unset one is. A failure finishes the capture pipelines this start registered, closes its
// instance, discards its history session with the session's data and removes the session
// folder it made, every step even when an earlier one fails; their errors are chained behind
// the start's own.
CommandResult<TranscriptInstanceKeyView> engine_start(EngineState& engine_state,
                                                      EngineSettings& engine_settings,
                                                      ManagedDevelopFeatures& debug_features,
                                                      HistoryState& history_state,
                                                      AppHandle app_handle);

}  // namespace commands::bodies

}  // namespace razuvod::app
