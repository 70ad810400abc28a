#include "transcript/restore/restore_session.hpp"

#include <optional>
#include <utility>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "events/transcript_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "log/log.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_views.hpp"
#include "transcript/history/log_target.hpp"
#include "transcript/instance/instance_command.hpp"
#include "transcript/instance/instance_state_forwarder.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using transcript::LOG_TARGET;

// Lets go of the session a failed restore had made active, without saving it.
void dispose_restored_session(engine::TranscriptManager& history, const std::string& session_id) {
    if (auto disposed = history.dispose_session(session_id); !disposed) {
        RZ_ERROR(LOG_TARGET, "Failed to dispose session {}: {}", session_id,
                 disposed.error().debug_string());
    }
}

// Makes the session active again and opens its database, all under the exclusive history
// lock. A database that cannot be opened leaves no active session behind.
Result<engine::TranscriptInstance> open_restored_session(HistoryState& state,
                                                         const std::string& session_id) {
    const auto history = state.write();
    if (history->has_active_session()) {
        return fail(Error::session_still_active());
    }
    const std::optional<engine::TranscriptHistoryEntry> entry =
        RZ_TRY(history->history_db().get_history(session_id));
    if (!entry || !transcript::data_file_exists(entry->data_file_path)) {
        return fail(Error::session_not_found());
    }
    if (Result<void> restored = history->restore_session(session_id); !restored) {
        return std::unexpected(std::move(restored).error());
    }
    Result<engine::TranscriptInstance> instance =
        engine::TranscriptInstance::create(*entry->data_file_path);
    if (!instance) {
        dispose_restored_session(*history, session_id);
        return add_caller(std::move(instance));
    }
    RZ_INFO(LOG_TARGET, "Successfully restored session: {}", session_id);
    instance->set_history_session_id(session_id);
    return instance;
}

struct StartedInstance {
    engine::TranscriptInstanceKey key;
    engine::TranscriptInstanceStateReceiver state;
};

// Starts the instance's loop, then takes its sender and state watch, each under its own short
// hold of the engine slot; `started` names the loop once it runs.
Result<StartedInstance> start_instance_loop(engine::TranscriptInstance instance,
                                            std::optional<engine::TranscriptInstanceKey>& started) {
    {
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        started = RZ_TRY(engine->add_transcript_instance(std::move(instance)));
    }
    const auto key_view = engine::TranscriptInstanceKeyView::from_key(*started);
    const engine::TranscriptInstanceEventSender sender =
        RZ_TRY(find_transcript_instance(engine::RAZUVOD_ENGINE.lock(), key_view));
    return StartedInstance{.key = *started,
                           .state = RZ_TRY(engine::get_instance_state_watch(sender))};
}

// Gives back what a failed restore had taken: the active session, and the loop if one started.
void undo_restore(HistoryState& state, const std::string& session_id,
                  const std::optional<engine::TranscriptInstanceKey>& started) {
    dispose_restored_session(*state.write(), session_id);
    if (!started) {
        return;
    }
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return;
    }
    if (auto closed = engine->close_transcript_instance(*started); !closed) {
        RZ_ERROR(LOG_TARGET, "Failed to close the instance of session {}: {}", session_id,
                 closed.error().debug_string());
    }
}

Result<TranscriptInstanceKeyView> restore_transcript_session(HistoryState& state,
                                                             const std::string& session_id,
                                                             const AppHandle& app) {
    engine::TranscriptInstance instance = RZ_TRY(open_restored_session(state, session_id));
    // The session is active now: other restores and recording starts are refused while the
    // history lock is free for the engine's users.
    std::optional<engine::TranscriptInstanceKey> started;
    Result<StartedInstance> loop = start_instance_loop(std::move(instance), started);
    if (!loop) {
        undo_restore(state, session_id, started);
        return std::unexpected(std::move(loop).error());
    }
    const auto key_view = engine::TranscriptInstanceKeyView::from_key(loop->key);
    const events::TranscriptInstanceStateEvent event{.instance_key = key_view,
                                                     .state = loop->state.get_and_mark_seen()};
    if (Result<void> emitted = events::emit(app, event); !emitted) {
        RZ_ERROR(LOG_TARGET,
                 "Failed to emit TranscriptInstanceStateEvent for restored session {}: {}",
                 session_id, emitted.error().debug_string());
    }
    transcript::spawn_instance_state_forwarder(app, loop->key, std::move(loop->state));
    return key_view;
}

}  // namespace

CommandResult<TranscriptInstanceKeyView> transcript_restore_transcript_session(
    HistoryState& state, Text session_id, AppHandle app_handle) {
    return process_result_async(
        [&] { return restore_transcript_session(state, session_id, app_handle); });
}

}  // namespace razuvod::app::commands::bodies
