#pragma once

#include <filesystem>
#include <optional>
#include <source_location>

#include "engine/event_loop/transcript_instance.hpp"
#include "error_stack/result.hpp"
#include "transcript/history/history_state.hpp"

namespace razuvod::app::transcript {

// The session folder of an instance: the folder a live recording carries, else the output
// folder the history records for the instance's session, else none. Takes the history's read
// lock on its own, so the caller must hold no engine lock.
Result<std::optional<std::filesystem::path>> resolve_save_directory(
    const engine::TranscriptInstanceEventSender& sender, HistoryState& history,
    Location where = std::source_location::current());

// Opens the folder with `open`: SaveDirectory PathMissing without a folder, NotFound when it is
// not an existing directory (links followed), OpenFailed with the opener's error as the cause.
Result<void> open_save_directory(const std::optional<std::filesystem::path>& folder,
                                 const FolderOpener& open,
                                 Location where = std::source_location::current());

}  // namespace razuvod::app::transcript
