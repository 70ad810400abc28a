#include "recording_control/recording_start.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/error_collector.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "engine_setup/configure_model.hpp"
#include "engine_setup/input_devices.hpp"
#include "engine_setup/saved_gpu_device.hpp"
#include "env/data_dir.hpp"
#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "features/develop_features.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "record/file/file_probe.hpp"
#include "recording/recording_log_target.hpp"
#include "recording/transcript_data_send_handler.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/instance/instance_state_forwarder.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "transcript_data/transcriber_model.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;

// The session database's name in the folder the history keeps for the session.
constexpr std::string_view SESSION_DATABASE_FILE_NAME = "transcript_data.db";

// How long a failed start waits for the observers of its closed instance.
constexpr std::chrono::seconds OBSERVERS_BOUND{10};

// What a failed start has to undo, filled as the start creates it.
struct StartCleanup {
    // Made by this start, so all it holds is this start's.
    std::optional<fs::path> session_folder;
    std::optional<std::string> history_session_id;
    std::optional<engine::TranscriptInstanceKey> instance_key;
    std::vector<engine::TranscriptAudioPipelineKey> pipelines;
};

std::string local_time_folder_name() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    std::array<char, 32> text{};
    if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &local) == nullptr ||
        std::strftime(text.data(), text.size(), "%Y-%m-%d_%H-%M-%S", &local) == 0) {
        // Only an unusable clock gets here; the folder still gets a name of its own.
        return "recording";
    }
    return text.data();
}

Result<engine::SpeakerStore> open_branch_speaker_store() {
    const std::optional<fs::path> data_dir = RZ_TRY(env::branch_data_dir());
    if (!data_dir) {
        return fail(Error::app_data_directory_not_found());
    }
    return engine::SpeakerStore::create(*data_dir / engine::SPEAKER_STORE_FILE_NAME);
}

std::string model_debug(const std::optional<models::AIModelType>& model) {
    return model ? fmt::format("Some({})", models::ai_model_type_name(*model)) : "None";
}

Result<engine::TranscriberEventSender> engine_transcriber() {
    const auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized());
    }
    return engine->transcriber();
}

// The history refuses a second active session; asked first, so a refused start never
// reconfigures the transcriber a running recording uses.
Result<void> ensure_no_active_session(transcript::HistoryState& history) {
    if (history.read()->has_active_session()) {
        return fail(engine::TranscriptManager::session_already_active());
    }
    return {};
}

// Makes the transcriber loop ready: a local recogniser from the handle's model, else the online
// one with the stored key; answers the lease that keeps the loop running meanwhile.
Result<engine::TaskAssigner> prepare_transcriber(const EngineStruct& recording,
                                                 ManagedSettings& settings,
                                                 const fs::path& data_dir,
                                                 const RecordingStartServices& services) {
    bool configured = false;
    if (recording.transcription_model) {
        configured = RZ_TRY(setup::configure_model(
            recording, settings, data_dir, *recording.transcription_model, *services.devices));
    } else if (!recording.use_online_transcriber) {
        return fail(Error::transcription_model_not_set());
    }
    if (!configured) {
        std::optional<std::string> api_key =
            RZ_TRY(secure_store::get_openai_api_key(services.api_keys));
        if (!api_key) {
            return fail(Error::transcription_model_not_set());
        }
        RZ_TRY(engine::set_transcriber_model(
            RZ_TRY(engine_transcriber()),
            engine::TranscriberModel{engine::TranscriberModel::OpenAI{std::move(*api_key)}}));
    }
    const engine::TranscriberEventSender transcriber = RZ_TRY(engine_transcriber());
    engine::TaskAssigner lease = RZ_TRY(engine::get_task_assigner(transcriber));
    RZ_TRY(engine::start(transcriber));
    return lease;
}

// The session's database lives in the folder the history keeps for it, or in memory when the
// history gives it none.
Result<engine::TranscriptInstance> create_instance(transcript::HistoryState& history,
                                                   const std::string& session_id,
                                                   const RecordingStartServices& services) {
    std::optional<fs::path> database;
    {
        const auto manager = history.read();
        const engine::TranscriptSession* session = manager->get_session(session_id);
        if (session != nullptr && session->internal_session_dir) {
            database = *session->internal_session_dir / SESSION_DATABASE_FILE_NAME;
        }
    }
    engine::SpeakerStore store = RZ_TRY(services.create_embedding_store());
    if (database) {
        return engine::TranscriptInstance::create(*database, std::move(store));
    }
    return engine::TranscriptInstance::new_in_memory(std::move(store));
}

// Runs one LLM task's set-up; a failure is logged, shown to the page through the engine's
// error collector, and the recording goes on.
void set_up_llm_task(const LlmTaskSetup& setup, const LlmTaskContext& context,
                     std::string_view unavailable,
                     Location where = std::source_location::current()) {
    if (!setup) {
        return;
    }
    if (Result<void> done = setup(context); !done) {
        ErrorStack error = std::move(done).error().add_caller(where);
        RZ_WARN(RECORDING_LOG_TARGET, log::Fields{{"error", error.debug_string()}}, "{}",
                unavailable);
        engine::RazuvodEngineErrorCollector::static_collect(std::move(error));
    }
}

// Gives the session the registered speakers chosen for it, with their stored voices and
// colours; a name no longer registered is skipped.
Result<void> add_speakers_from_store(const std::vector<std::string>& names,
                                     const engine::TranscriptInstanceEventSender& instance,
                                     const RecordingStartServices& services) {
    if (names.empty()) {
        return {};
    }
    engine::SpeakerStore store = RZ_TRY(services.create_embedding_store());
    for (const std::string& name : names) {
        if (!RZ_TRY(store.is_speaker_exists(name))) {
            continue;
        }
        std::vector<float> embedding = RZ_TRY(store.get_speaker_embedding(name));
        const engine::SpeakerStoreMetadata metadata = RZ_TRY(store.get_speaker_metadata(name));
        const std::int64_t embedding_id =
            RZ_TRY(engine::add_embedding(instance, std::move(embedding), 1.0F));
        RZ_TRY(engine::pre_new_speaker_with_embedding_id(
            instance, engine::SpeakerV1{.name = name, .color = metadata.color}, embedding_id));
    }
    return {};
}

// Adds the names the settings pre-add, each in a colour away from every speaker's before it.
Result<void> pre_add_speakers(const std::vector<std::string>& names,
                              const engine::TranscriptInstanceEventSender& instance) {
    std::vector<engine::SQLColor> colors;
    for (const engine::SpeakerV1& speaker : RZ_TRY(engine::get_all_speakers(instance))) {
        colors.push_back(speaker.color);
    }
    for (const std::string& name : names) {
        const engine::SQLColor color = engine::SQLColor::random_far_from(colors);
        colors.push_back(color);
        RZ_TRY(engine::pre_add_speaker_name(instance,
                                            engine::SpeakerV1{.name = name, .color = color}));
    }
    return {};
}

// A folder the user chose and then moved or deleted is not made again behind their back: the
// recording would land where they no longer look.
Result<void> refuse_missing_output_dir(const fs::path& output_dir) {
    std::error_code error;
    if (!fs::is_directory(output_dir, error)) {
        return fail(Error::output_dir_not_found(
            utf8::repaired(output_dir.native(), utf8::IllFormed::MaximalSubpart)));
    }
    return {};
}

// A file the decoder refuses starts no recording: the user is told which file and why. A file
// that is not there is left to the capture set-up, which answers its I/O error.
Result<void> refuse_unplayable_files(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        std::error_code error;
        if (fs::exists(file, error)) {
            RZ_TRY(engine::probe_audio_file(file));
        }
    }
    return {};
}

Result<engine::TranscriptInstanceKey> start_recording(
    ManagedEngineState& engine_state, ManagedSettings& settings, transcript::HistoryState& history,
    const AppHandle& app, const RecordingStartServices& services, StartCleanup& cleanup) {
    const auto handle = engine_state.lock();
    EngineStruct& recording = *handle;

    const std::optional<fs::path> data_dir = services.app_data_dir();
    if (!data_dir) {
        return fail(Error::app_data_directory_not_found());
    }
    RZ_DEBUG(RECORDING_LOG_TARGET, "Transcription models: {}",
             model_debug(recording.transcription_model));
    // An empty path is the settings' "no folder chosen", not the current directory.
    if (!recording.output_dir || recording.output_dir->empty()) {
        return fail(Error::output_dir_not_set());
    }
    RZ_TRY(refuse_missing_output_dir(*recording.output_dir));
    RZ_TRY(refuse_unplayable_files(recording.audio_files));
    RZ_TRY(ensure_no_active_session(history));
    const fs::path session_dir =
        RZ_TRY(create_session_folder(*recording.output_dir, services.session_folder_name()));
    cleanup.session_folder = session_dir;

    const engine::TaskAssigner transcriber_lease =
        RZ_TRY(prepare_transcriber(recording, settings, *data_dir, services));

    const std::string session_id = RZ_TRY(history.write()->start_session(""));
    cleanup.history_session_id = session_id;
    engine::TranscriptInstance instance = RZ_TRY(create_instance(history, session_id, services));
    instance.set_user_data_save_directory(session_dir);
    instance.set_history_session_id(session_id);

    engine::TranscriptInstanceKey key;
    std::optional<engine::TranscriptInstanceEventSender> sender;
    {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        key = RZ_TRY(engine->add_transcript_instance(std::move(instance)));
        cleanup.instance_key = key;
        sender = engine->transcript_instance(key);
    }
    if (!sender) {
        // The loop ended at once; nothing of the session can be reached.
        return fail(engine::EngineError::not_found("Transcript instance"));
    }

    // Resolved before the context is built: GCC does not destroy the members already built when
    // a failure returns from inside a braced initializer.
    std::optional<engine::GGMLDeviceInfo> device = RZ_TRY(setup::resolve_saved_gpu_device(
        bench::GGMLGpuExecutor::LLamaCpp, settings, *services.devices));
    const LlmTaskContext llm{.app = app,
                             .settings = settings,
                             .device = std::move(device),
                             .instance = *sender,
                             .instance_key = key,
                             .history_session_id = session_id};
    set_up_llm_task(services.setup_summarization_task, llm,
                    "Summarization LLM is unavailable; transcription will continue");
    set_up_llm_task(services.setup_proofread_task, llm,
                    "Proofreading LLM is unavailable; transcription will continue");
    set_up_llm_task(services.setup_translation_task, llm,
                    "Translation LLM is unavailable; transcription will continue");

    RZ_TRY(setup::setup_input_devices(session_dir, app, recording, settings, *sender, key,
                                      std::make_unique<TranscriptDataSendHandler>(app, key),
                                      cleanup.pipelines));

    RZ_TRY(add_speakers_from_store(recording.speakers_from_store, *sender, services));
    // Copied so the settings are not locked while the session's loop answers.
    const std::vector<std::string> pre_added = settings.lock()->pre_add_speakers;
    RZ_TRY(pre_add_speakers(pre_added, *sender));

    {
        const auto manager = history.write();
        RZ_TRY(manager->register_session_output_dir(session_id, session_dir));
        RZ_TRY(manager->save_session(session_id));
        (void)events::emit(app, events::TranscriptHistoryUpdatedEvent{});
    }
    transcript::spawn_instance_state_forwarder(app, key,
                                               RZ_TRY(engine::get_instance_state_watch(*sender)));
    return key;
}

// Appends the step's error, if any, to the end of the chain behind `combined`.
template <class T>
void chain_error(ErrorStack& combined, Result<T> step, Location where) {
    if (!step) {
        combined = std::move(combined).chain(std::move(step).error(), where);
    }
}

// Waits, within OBSERVERS_BOUND, until the closed instance's loop has ended and the observers
// have handled what it announced on the way.
bool observers_done_with(const engine::TranscriptInstanceEventSender& instance) {
    const rt::Clock& clock = rt::real_clock();
    const rt::Instant deadline = clock.now() + OBSERVERS_BOUND;
    if (rt::select_biased({instance.when_closed(), rt::when_reached(clock, deadline)}) != 0) {
        return false;
    }
    return engine::NotificationCenter::wait_until_observed(
        clock, std::max(rt::Duration::zero(), deadline - clock.now()));
}

// Undoes what the failed start created, every step even when one fails, and answers the
// start's error with the clean-up's errors chained behind it. Nothing is left behind: neither
// the session folder in the output folder nor session data the history does not list.
ErrorStack undo_start(ErrorStack error, const StartCleanup& cleanup,
                      transcript::HistoryState& history, const AppHandle& app,
                      Location where = std::source_location::current()) {
    RZ_INFO(RECORDING_LOG_TARGET, "Starting transcription failed: {}", error.debug_string());
    std::optional<engine::TranscriptInstanceEventSender> instance;
    {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (engine) {
            for (const engine::TranscriptAudioPipelineKey pipeline : cleanup.pipelines) {
                if (auto sender = engine->transcript_audio_pipeline(pipeline)) {
                    chain_error(error, engine::finish_until_gone(*sender), where);
                }
            }
            if (cleanup.instance_key) {
                instance = engine->transcript_instance(*cleanup.instance_key);
                chain_error(error, engine->close_transcript_instance(*cleanup.instance_key), where);
            }
        }
    }
    // The closed instance is finished in the history on the observers' threads, which write
    // into its session data; the data is removed only once they are done, or they make it again.
    // The instance's loop tells them it closed as it ends, after its answer to the close.
    if (instance && !observers_done_with(*instance)) {
        RZ_WARN(RECORDING_LOG_TARGET, "Notification observers still busy after a failed start");
    }
    if (cleanup.history_session_id) {
        Result<bool> discarded = history.write()->discard_session(*cleanup.history_session_id);
        if (discarded && *discarded) {
            (void)events::emit(app, events::TranscriptHistoryUpdatedEvent{});
        }
        chain_error(error, std::move(discarded), where);
    }
    // Removed once its writers have finished: the pipelines are finished above.
    if (cleanup.session_folder) {
        std::error_code removal;
        fs::remove_all(*cleanup.session_folder, removal);
        if (removal) {
            chain_error(error, Result<void>(std::unexpected(to_error_stack(removal, where))),
                        where);
        }
    }
    return error;
}

}  // namespace

RecordingStartServices RecordingStartServices::system() {
    return RecordingStartServices{.app_data_dir = [] { return env::app_data_dir(); },
                                  .create_embedding_store = open_branch_speaker_store,
                                  .api_keys = {},
                                  .devices = &bench::BenchSources::engine(),
                                  .session_folder_name = local_time_folder_name,
                                  .setup_summarization_task = {},
                                  .setup_proofread_task = {},
                                  .setup_translation_task = {}};
}

Result<fs::path> create_session_folder(const fs::path& output_dir, const std::string& name,
                                       Location where) {
    std::error_code error;
    for (std::size_t number = 0;; ++number) {
        fs::path folder = output_dir / (number == 0 ? name : fmt::format("{}_{}", name, number));
        if (fs::create_directory(folder, error)) {
            return folder;
        }
        if (error) {
            return std::unexpected(to_error_stack(error, where));
        }
    }
}

namespace commands::bodies {

CommandResult<TranscriptInstanceKeyView> engine_start(EngineState& engine_state,
                                                      EngineSettings& engine_settings,
                                                      ManagedDevelopFeatures& /*debug_features*/,
                                                      HistoryState& history_state,
                                                      AppHandle app_handle) {
    const RecordingStartServices* managed = app_handle.state->get<RecordingStartServices>();
    const RecordingStartServices services =
        managed != nullptr ? *managed : RecordingStartServices::system();
    return process_result_async([&]() -> Result<TranscriptInstanceKeyView> {
        StartCleanup cleanup;
        Result<engine::TranscriptInstanceKey> started = start_recording(
            engine_state, engine_settings, history_state, app_handle, services, cleanup);
        if (!started) {
            return std::unexpected(
                undo_start(std::move(started).error(), cleanup, history_state, app_handle));
        }
        return TranscriptInstanceKeyView::from_key(*started);
    });
}

}  // namespace commands::bodies

}  // namespace razuvod::app
