/*
 * Maps the phases of a session deletion to their stored texts and back, through one table indexed
 * by the value of the phase.
 */
#include "transcript_data/history/session_deletion_intent.hpp"

#include <algorithm>
#include <array>

namespace razuvod::engine {
namespace {

// Must keep the order of SessionDeletionPhase. Rows already stored hold these texts, so a changed
// text makes their phase unreadable.
constexpr std::array<std::string_view, 4> PHASE_TEXTS = {"prepared", "staged", "output_deleted",
                                                         "files_deleted"};

}  // namespace

std::string_view session_deletion_phase_str(SessionDeletionPhase phase) {
    return PHASE_TEXTS[static_cast<std::size_t>(phase)];
}

std::optional<SessionDeletionPhase> session_deletion_phase_from_str(std::string_view text) {
    const auto found = std::ranges::find(PHASE_TEXTS, text);
    if (found == PHASE_TEXTS.end()) {
        return std::nullopt;
    }
    return static_cast<SessionDeletionPhase>(found - PHASE_TEXTS.begin());
}

}  // namespace razuvod::engine
