/*
 * Keeps the active session records in a map keyed by their own id: start_session builds a record,
 * stamps its start and stores it through restore_session, and close_session moves it out of the
 * map to the caller.
 */
#include "services/session/transcript_session_manager.hpp"

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"

namespace razuvod::engine {

std::string TranscriptSessionManager::start_session(std::string title) {
    TranscriptSession session = title.empty() ? TranscriptSession::new_with_datetime_title()
                                              : TranscriptSession::create(std::move(title));
    session.started_at = LocalDateTime::now();
    return restore_session(std::move(session));
}

Result<TranscriptSession> TranscriptSessionManager::close_session(std::string_view session_id,
                                                                  Location where) {
    const auto found = sessions.find(std::string(session_id));
    if (found == sessions.end()) {
        return std::unexpected(
            to_error_stack(EngineError::not_found(fmt::format("Session {}", session_id)), where));
    }
    // Moved out first, because erase destroys the stored record.
    TranscriptSession session = std::move(found->second);
    sessions.erase(found);
    return session;
}

std::string TranscriptSessionManager::restore_session(TranscriptSession session) {
    // Copied before the record is moved into the map, as the id is still needed for the key and
    // the answer.
    std::string id = session.session_id;
    sessions.insert_or_assign(id, std::move(session));
    return id;
}

}  // namespace razuvod::engine
