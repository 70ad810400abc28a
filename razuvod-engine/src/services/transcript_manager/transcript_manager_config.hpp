#pragma once

#include <cstdint>
#include <filesystem>

namespace razuvod::engine {

// How the transcript manager keeps its files; fixed for the manager's life.
struct TranscriptManagerConfig {
    // Root of the manager's files; the session folders lie in its "sessions" folder.
    std::filesystem::path transcripts_dir{};
    std::filesystem::path history_db_path{};
    // Backups kept per session.
    std::uint32_t max_backups = 5;
    // Create the session's internal folder when a session starts.
    bool create_session_dirs = true;
    // Create and record the session's "audio" folder.
    bool create_audio_dir = true;
    // Back up the session database whenever the session data is saved.
    bool backup_enabled = true;
    // Save at all (data, backup and history row).
    bool auto_save = true;
};

}  // namespace razuvod::engine
