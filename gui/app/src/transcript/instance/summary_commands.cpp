/*
 * Regenerates final summaries and saves edited ones. For an open instance, the senders are looked
 * up under the engine lock, the generation runs after its release, and the result goes on to
 * titling and an event. For a past session, the history supplies the database path, the database
 * is opened as a temporary engine instance, and that instance is closed again before the result is
 * examined. Both paths take the generating and titling functions from the same replaceable set of
 * services. Saving an edit needs just the instance's sender and its save folder.
 */
#include "transcript/instance/summary_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/save_edited_summary.hpp"
#include "engine/event_loop/task/transcript_summarize/transcript_summarize_task.hpp"
#include "engine_setup/llm_task_models.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "events/transcript_events.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "summarize_task/final_summary_runs.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_views.hpp"
#include "transcript/instance/instance_command.hpp"
#include "transcript/paths/save_directory.hpp"

namespace razuvod::app {

// The default set: generation goes to the summarize task through a request interface built from
// the instance's sender. The title function is left empty, and title_from_summary treats that as
// no titling.
SummaryRegenerationServices SummaryRegenerationServices::system() {
    return SummaryRegenerationServices{
        .regenerate_final_summary =
            [](engine::SummarySaveDirectory save_directory, engine::LLMEventSender llm,
               const engine::TranscriptInstanceEventSender& instance) {
                return engine::TranscriptSummarizeTask::regenerate_final_summary_for_instance(
                    std::move(save_directory), std::move(llm),
                    *engine::make_instance_requests(instance));
            },
        .generate_title = {}};
}

namespace commands::bodies {
namespace {

using engine::TranscriptInstanceEventSender;
using engine::TranscriptSummaryV1;

// A set registered in the app state replaces the default as a whole; with none registered,
// system() is used. The caller gets a copy.
SummaryRegenerationServices services_of(const AppHandle& app) {
    const auto* managed = app.state->get<SummaryRegenerationServices>();
    return managed != nullptr ? *managed : SummaryRegenerationServices::system();
}

// The LLM loop of the summary model the settings choose, from the locked engine.
Result<engine::LLMEventSender> summary_llm(const engine::RazuvodEngine& engine,
                                           EngineSettings& settings) {
    // The settings lock is taken while the caller holds the engine lock, so the order is engine
    // first, then settings. The guard is a temporary and is gone before the sender lookup.
    const models::AIModelType model = setup::summary_model(*settings.lock());
    std::optional<engine::LLMEventSender> sender = engine.llm_event_sender(model);
    if (!sender) {
        return fail(Error::display_to_user("LLM sender not found"));
    }
    return std::move(*sender);
}

// Titles the session from its new summary; a failure does not fail the command, it goes to
// the engine error collector.
void title_from_summary(const SummaryRegenerationServices& services, const AppHandle& app,
                        const std::string& session_id, const TranscriptSummaryV1& summary,
                        const engine::LLMEventSender& llm) {
    if (!services.generate_title) {
        return;
    }
    if (Result<void> titled = services.generate_title(app, session_id, summary.summary, llm);
        !titled) {
        engine::RazuvodEngineErrorCollector::static_collect(std::move(titled).error());
    }
}

// A history session's database, while no session is active; the history lock is released
// before the file is looked at.
Result<std::filesystem::path> past_session_database(HistoryState& state,
                                                    const std::string& session_id) {
    std::optional<std::string> data_file_path;
    {
        const auto history = state.read();
        // Any active session refuses the request, not just one with this id.
        if (history->has_active_session()) {
            return fail(Error::session_still_active());
        }
        const std::optional<engine::TranscriptHistoryEntry> entry =
            RZ_TRY(history->history_db().get_history(session_id));
        // An unknown id, a row without a path and an empty path all give the same error, as does a
        // missing file below.
        if (!entry || !entry->data_file_path || entry->data_file_path->empty()) {
            return fail(Error::session_not_found());
        }
        data_file_path = entry->data_file_path;
    }
    if (!transcript::data_file_exists(data_file_path)) {
        return fail(Error::session_not_found());
    }
    return std::filesystem::path(*data_file_path);
}

// The past session's database opened as an instance of the engine, with the summary model's
// loop, all under one hold of the engine lock.
struct TemporaryInstance {
    // The caller closes the instance through this key; the struct has no destructor that would do
    // it.
    engine::TranscriptInstanceKey key;
    TranscriptInstanceEventSender sender;
    engine::LLMEventSender llm;
};

Result<TemporaryInstance> open_temporary_instance(const std::filesystem::path& database,
                                                  const std::string& session_id,
                                                  EngineSettings& settings) {
    const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
    if (!slot) {
        return fail(Error::engine_not_initialized());
    }
    // Looked up before the database is opened, so a missing model fails while the engine has no
    // new instance to clean up.
    engine::LLMEventSender llm = RZ_TRY(summary_llm(*slot, settings));
    engine::TranscriptInstance instance = RZ_TRY(engine::TranscriptInstance::create(database));
    // Has to come before the move into the engine below, which ends local use of the instance.
    instance.set_history_session_id(session_id);
    const engine::TranscriptInstanceKey key =
        RZ_TRY(slot->add_transcript_instance(std::move(instance)));
    std::optional<TranscriptInstanceEventSender> sender = slot->transcript_instance(key);
    if (!sender) {
        return fail(Error::key_not_found());
    }
    return TemporaryInstance{.key = key, .sender = std::move(*sender), .llm = std::move(llm)};
}

}  // namespace

CommandResult<Unit> transcript_instance_regenerate_final_summary(EngineSettings& engine_settings,
                                                                 TranscriptInstanceKeyView key,
                                                                 AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        const SummaryRegenerationServices services = services_of(app_handle);
        std::optional<TranscriptInstanceEventSender> sender;
        std::optional<engine::LLMEventSender> llm;
        {
            const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
            // This lookup also checks that the slot is filled, so it must precede the dereference
            // of slot in the next line.
            sender = RZ_TRY(find_transcript_instance(slot, key));
            llm = RZ_TRY(summary_llm(*slot, engine_settings));
        }
        // Read before the run: the id decides later whether there is a session to title, and the
        // folder is handed to the generation.
        const std::optional<std::string> session_id = RZ_TRY(engine::history_session_id(*sender));
        engine::SummarySaveDirectory save_directory = RZ_TRY(engine::get_save_directory(*sender));
        // Run where 要約を中止 can stop it.
        const std::optional<TranscriptSummaryV1> summary = RZ_TRY(final_summary_runs().run(
            key.to_key(),
            [regenerate = services.regenerate_final_summary,
             save_directory = std::move(save_directory), llm = *llm, instance = *sender]() mutable {
                // The closure owns these values and gives them up here, hence mutable. Its llm is
                // a copy, because the outer one is still needed for the title.
                return regenerate(std::move(save_directory), std::move(llm), instance);
            }));
        // No summary is a success too: the command ends without a title or an event.
        if (!summary) {
            return Unit{};
        }
        if (session_id) {
            title_from_summary(services, app_handle, *session_id, *summary, *llm);
        }
        RZ_TRY(events::emit(
            app_handle, events::TranscriptSummaryEvent{.instance_key = key, .summary = *summary}));
        return Unit{};
    });
}

CommandResult<Unit> transcript_regenerate_final_summary_by_session_id(
    HistoryState& state, EngineSettings& engine_settings, Text session_id, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        const SummaryRegenerationServices services = services_of(app_handle);
        const std::filesystem::path database = RZ_TRY(past_session_database(state, session_id));
        // From here until the close below, no early return may be added, or the temporary instance
        // would stay in the engine.
        const TemporaryInstance temporary =
            RZ_TRY(open_temporary_instance(database, session_id, engine_settings));

        // The result is kept unopened for that reason, failure included. No save directory is
        // passed for a past session.
        Result<std::optional<TranscriptSummaryV1>> regenerated =
            services.regenerate_final_summary(std::nullopt, temporary.llm, temporary.sender);
        // The instance is closed before the outcome counts, also when regenerating failed.
        if (const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock()) {
            (void)slot->close_transcript_instance(temporary.key);
        }
        const std::optional<TranscriptSummaryV1> summary = RZ_TRY(std::move(regenerated));

        if (summary) {
            title_from_summary(services, app_handle, session_id, *summary, temporary.llm);
            RZ_TRY(events::emit(
                app_handle, events::TranscriptSummaryEvent{
                                .instance_key = TranscriptInstanceKeyView::from_key(temporary.key),
                                .summary = *summary}));
        }
        // Sent even when no summary came back, but not after a failed regeneration.
        RZ_TRY(events::emit(app_handle, events::TranscriptHistoryUpdatedEvent{}));
        return Unit{};
    });
}

CommandResult<SummarySaveResult> transcript_instance_upsert_summary(HistoryState& state,
                                                                    TranscriptInstanceKeyView key,
                                                                    Opt<I64> summary_id,
                                                                    Text summary, bool is_final) {
    return process_result_async([&]() -> Result<SummarySaveResult> {
        // The engine guard is a temporary of this statement, so it is no longer held during the
        // folder lookup and the save.
        const TranscriptInstanceEventSender sender =
            RZ_TRY(find_transcript_instance(engine::RAZUVOD_ENGINE.lock(), key));
        // A folder that cannot be resolved fails only the file sync.
        engine::SummarySaveFolder folder = transcript::resolve_save_directory(sender, state);
        return engine::save_edited_summary(sender, std::move(folder), summary_id,
                                           std::move(summary), is_final);
    });
}

}  // namespace commands::bodies

}  // namespace razuvod::app
