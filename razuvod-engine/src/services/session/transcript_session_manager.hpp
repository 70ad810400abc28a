#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "error_stack/result.hpp"
#include "services/session/transcript_session.hpp"

namespace razuvod::engine {

// The session records that are active, by session id. Not synchronised: it lives inside the
// transcript manager, behind the application's lock.
struct TranscriptSessionManager {
    std::unordered_map<std::string, TranscriptSession> sessions{};

    // A new record (titled with its creation time when the title is empty) started now, stored
    // under its id; answers the id.
    std::string start_session(std::string title);
    // Removes and answers the record; an unknown id fails with NotFound ("Session {id}").
    Result<TranscriptSession> close_session(std::string_view session_id,
                                            Location where = std::source_location::current());
    // Stores the record under its id, replacing one with the same id; answers the id.
    std::string restore_session(TranscriptSession session);
};

}  // namespace razuvod::engine
