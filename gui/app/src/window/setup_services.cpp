/*
 * Fills a SetupServices with the functions the application's set-up calls, which ties the set-up's
 * steps to the real stores, loaders and loops. Apart from the crash report output, which is made
 * at once, the work waits in lambdas until the set-up calls them. The loaders under `state`
 * produce values for the managed state, and later steps look them up there by type, as
 * setup_sentry does with ManagedSettings. Lambdas that start long-running work put it on one
 * shared BackgroundTasks, which the caller joins at exit.
 */
#include "window/setup_services.hpp"

#include <optional>
#include <utility>

#include "bench/microbench.hpp"
#include "crash_report/log_output.hpp"
#include "env/data_dir.hpp"
#include "features/feature_records.hpp"
#include "initialize/sentry_setup.hpp"
#include "initialize_engine/engine.hpp"
#include "initialize_engine/forwarders.hpp"
#include "initialize_engine/glossary.hpp"
#include "initialize_engine/observers.hpp"
#include "llm/llm_init.hpp"
#include "llm_tasks/default_session_title.hpp"
#include "llm_tasks/proofread_task_setup.hpp"
#include "llm_tasks/summarization_task_setup.hpp"
#include "llm_tasks/translation_task_setup.hpp"
#include "log/log.hpp"
#include "model/model_hash_checked_data.hpp"
#include "rag_chat/db/schema.hpp"
#include "recording/engine_struct.hpp"
#include "recording_control/recording_start.hpp"
#include "secure_store/secret_store.hpp"
#include "settings/managed_settings.hpp"
#include "transcript/history/log_target.hpp"
#include "transcript/history/system_folder_opener.hpp"
#include "transcript/instance/summary_commands.hpp"
#include "transcript/observer/instance_observer.hpp"
#include "transcript/observer/transcript_observer.hpp"

namespace razuvod::app::shell {

namespace fs = std::filesystem;

// Both pointers are copied into the lambdas that need them, so the services keep the controller
// and the task list alive after this call returns.
SetupServices application_setup_services(std::shared_ptr<SentryController> sentry,
                                         std::shared_ptr<BackgroundTasks> tasks) {
    SetupServices services;
    services.crash_report_output = crash_report::crash_report_log_output();
    services.create_credential_store = [] { return secure_store::install_default_secret_store(); };

    // A failed load comes back as an error and no settings are managed by this function; the next
    // one supplies defaults instead.
    services.state.load_settings = [](const fs::path& data_folder) -> Result<ManagedValue> {
        EngineSettings settings = RZ_TRY(EngineSettings::load(data_folder));
        return managed_value(std::make_shared<ManagedSettings>(std::move(settings)));
    };
    // Has no error path, unlike load_settings: it hands back default settings of the same managed
    // type, so code that looks up ManagedSettings works with either.
    services.state.backed_up_default_settings = [](const fs::path& data_folder) {
        EngineSettings settings;
        settings.copy_backup(data_folder);
        return managed_value(std::make_shared<ManagedSettings>(std::move(settings)));
    };
    // The recording handle, the sound server its set-up commands ask, what the recording
    // start reaches outside the engine, and the summary regeneration with its title.
    services.state.engine_state = []() -> ManagedValue {
        // Returns a function instead of one wrapped object, because this single step enters four
        // objects of different types into the state.
        return [](ManagedState& state) {
            state.manage(std::make_shared<ManagedEngineState>());
            state.manage(std::make_shared<AudioDeviceSource>());
            // Starts from the system's services and sets the three LLM task functions on top. They
            // must be in place before the move below: set afterwards, they would change only the
            // emptied local.
            RecordingStartServices recording_start = RecordingStartServices::system();
            recording_start.setup_summarization_task = [](const LlmTaskContext& context) {
                return llm_tasks::setup_summarization_task(context);
            };
            recording_start.setup_proofread_task = llm_tasks::setup_proofread_task;
            recording_start.setup_translation_task = llm_tasks::setup_translation_task;
            state.manage(std::make_shared<RecordingStartServices>(std::move(recording_start)));
            SummaryRegenerationServices summaries = SummaryRegenerationServices::system();
            // Set before the move for the same reason as the recording tasks above.
            summaries.generate_title =
                llm_tasks::generate_default_session_title_from_summary_if_needed;
            state.manage(std::make_shared<SummaryRegenerationServices>(std::move(summaries)));
        };
    };
    services.state.speaker_store = [](const fs::path& data_folder) -> Result<ManagedValue> {
        // If the store cannot be created, the error leaves here, before a ManagedSpeakerStore is
        // made.
        engine::SpeakerStore store =
            RZ_TRY(engine::SpeakerStore::create(data_folder / "speaker.db"));
        return managed_value(std::make_shared<ManagedSpeakerStore>(std::move(store)));
    };
    services.state.load_model_hash_checked_data = [](const fs::path& file) -> Result<ManagedValue> {
        // The holder is made first and its record filled in after. When the load fails, the holder
        // is dropped with the error and nothing reaches the state.
        auto managed = std::make_shared<model::ManagedModelHashCheckedData>();
        managed->record = RZ_TRY(model::ModelHashCheckedData::load(file));
        return managed_value(std::move(managed));
    };
    // The counterpart without a file: the same managed type with a default record, so lookups by
    // type find it in either case.
    services.state.empty_model_hash_checked_data = [] {
        return managed_value(std::make_shared<model::ManagedModelHashCheckedData>());
    };
    services.state.engine_features = [](const fs::path& data_folder) {
        return managed_value(features::load_engine_feature_record(data_folder));
    };
    services.state.develop_features = [](const fs::path& data_folder) {
        return managed_value(features::load_develop_feature_record(data_folder));
    };
    services.state.history_state =
        [](const engine::TranscriptManagerConfig& config) -> Result<ManagedValue> {
        // Without a manager there is no history, so this failure ends the step, while a failed
        // recount further down does not.
        engine::TranscriptManager manager = RZ_TRY(engine::TranscriptManager::create(config));
        // Recordings the last run left unfinished get their length, counts and size from their
        // files before the history is first shown; the page tells of them once.
        Result<std::vector<engine::TranscriptHistoryEntry>> recounted =
            manager.recount_interrupted_sessions();
        // Only logged: the history opens all the same, with the entries not recounted.
        if (!recounted) {
            RZ_WARN(transcript::LOG_TARGET, "Could not recount interrupted sessions: {}",
                    recounted.error().debug_string());
        }
        // The manager is moved into the history here, so the recount has to come before this line.
        auto history = std::make_shared<transcript::HistoryState>(
            std::move(manager), transcript::open_folder_with_system);
        // Handed over only on success, since a failed result holds no entries to move.
        if (recounted) {
            history->keep_interrupted_at_start(std::move(*recounted));
        }
        return managed_value(std::move(history));
    };
    services.state.rag_chat_schema = {
        .migrate_rag_chat_db =
            [](sqlite::Connection& connection) {
                return rag_chat::db::migrate_rag_chat_db(connection);
            },
        .reset_interrupted_state =
            [](sqlite::Connection& connection) {
                return rag_chat::db::reset_interrupted_state(connection);
            }};

    // The consent is read under the settings' lock; the settings command switches reporting
    // through the controller afterwards.
    services.setup_sentry = [sentry](const AppHandle& app) -> Result<void> {
        // Stays empty when no settings are managed, so setup_sentry() can tell an unknown consent
        // from a stored yes or no.
        std::optional<bool> consent;
        if (auto* settings = app.state->get<ManagedSettings>()) {
            // The value is copied out and the lock ends with this statement, so it is not held
            // while reporting is set up.
            consent = settings->lock()->send_diagnosis;
        }
        // A failure returns here, before the switch is managed, so the state offers no switch for
        // reporting that was not set up.
        RZ_TRY(setup_sentry(app, sentry, consent));
        app.state->manage(std::make_shared<CrashReportingSwitch>(
            CrashReportingSwitch{[sentry](bool enabled) -> Result<void> {
                // The switch has its own share of the controller and works after this lambda has
                // returned.
                sentry->apply(enabled);
                return {};
            }}));
        return {};
    };
    services.start_engine = [](AppHandle app) { return initialize_engine(std::move(app)); };
    services.setup_microbench = [](const AppHandle& app) -> Result<void> {
        initialize::setup_microbench(app);
        return {};
    };
    // The forwarder is put on the shared task list, which the end of the run joins once the engine
    // is shut down.
    services.forward_transcriber_events = [tasks](AppHandle app,
                                                  engine::TranscriberEventSender transcriber) {
        spawn_transcriber_event_forwarder(std::move(app), std::move(transcriber), *tasks);
    };
    services.get_transcriber_state_receiver = [](const engine::TranscriberEventSender& sender) {
        return get_transcriber_state_receiver(sender);
    };
    // Takes the receiver by value and moves it on, so the forwarder becomes its owner.
    services.forward_transcriber_state = [tasks](AppHandle app, TranscriberStateReceiver receiver) {
        spawn_transcriber_state_forwarder(std::move(app), std::move(receiver), *tasks);
    };
    services.initialize_glossary_database = [] { return initialize_glossary_database(); };
    // The data folder is asked for when the set-up calls this, not when the services are put
    // together.
    services.init_llm = [tasks](const AppHandle& app) {
        return llm::setup_llm_loops(app, *tasks, env::app_data_dir());
    };
    // The transcript's two functions are passed in as values, so the choice of what they attach is
    // made here and not in the registering code.
    services.add_observers = [](const AppHandle& app) {
        add_notification_observers(
            app, {.add_observers_for_transcript = transcript::add_observers_for_transcript,
                  .add_instance_observers = transcript::add_instance_observers});
    };
    return services;
}

}  // namespace razuvod::app::shell
