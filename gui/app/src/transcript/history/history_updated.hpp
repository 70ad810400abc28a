#pragma once

#include "error_stack/result.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"

namespace razuvod::app::transcript {

// Tells the front-end to reload the history; the shell's error when it cannot.
inline Result<void> emit_history_updated(const AppHandle& app) {
    return events::emit(app, events::TranscriptHistoryUpdatedEvent{});
}

}  // namespace razuvod::app::transcript
