#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razuvod::engine {

// How far a complete session deletion has come; stored as "prepared", "staged",
// "output_deleted", "files_deleted".
enum class SessionDeletionPhase {
    Prepared,
    Staged,
    OutputDeleted,
    FilesDeleted,
};

std::string_view session_deletion_phase_str(SessionDeletionPhase phase);
// The phase stored as `text`; none for any other text.
std::optional<SessionDeletionPhase> session_deletion_phase_from_str(std::string_view text);

// A session whose complete deletion is under way, as read back from
// "transcript_deletion_intents".
struct SessionDeletionIntent {
    std::string session_id{};
    std::string output_path{};
    std::string staged_output_path{};
    std::optional<std::string> internal_session_path{};
    SessionDeletionPhase phase = SessionDeletionPhase::Prepared;

    bool operator==(const SessionDeletionIntent&) const = default;
};

}  // namespace razuvod::engine
