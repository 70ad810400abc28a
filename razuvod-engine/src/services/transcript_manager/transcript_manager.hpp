#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/engine_error.hpp"
#include "error_stack/result.hpp"
#include "services/session/transcript_session_manager.hpp"
#include "services/transcript_manager/transcript_manager_config.hpp"
#include "transcript_data/history/transcript_history_database.hpp"

namespace razuvod::engine {

// The application's record of its recording sessions outside their own databases: the active
// session's record, the history of all sessions and the session folders under
// "{transcripts_dir}/sessions/{id}" (the session database "transcript_data.db", "audio",
// "backups"). One per process, kept behind the application's read-write lock; not synchronised
// itself. File operations and history writes block the caller.
class TranscriptManager {
  public:
    // Called with each folder the complete deletion is about to remove; an error fails the
    // removal as the file system's would. The one seam for interrupting a deletion in tests.
    using RemovalFaultHook = std::function<Result<void>(const std::filesystem::path&)>;

    // Creates the transcripts folder and the history database's folder (failures ignored) and
    // opens the history database.
    static Result<TranscriptManager> create(TranscriptManagerConfig config,
                                            Location where = std::source_location::current());

    const TranscriptManagerConfig& config() const { return config_; }
    // For the history commands, which query and edit the history directly.
    TranscriptHistoryDatabase& history_db() { return history_db_; }

    const TranscriptSession* get_session(std::string_view session_id) const;
    TranscriptSession* get_session_mut(std::string_view session_id);
    // Whether a session is started or restored and not yet finished or disposed.
    bool has_active_session() const { return !session_manager_.sessions.empty(); }
    // The refusal of a second active session.
    static EngineError session_already_active() {
        return EngineError::invalid_parameter("Session already active");
    }
    // The ids of the sessions held, in no particular order.
    std::vector<std::string> active_session_ids() const;

    // A new record titled as given (the creation time for an empty title), started now, with
    // its internal and audio folders created as configured; fails with "Session already active"
    // while any record is held. Answers the id.
    Result<std::string> start_session(std::string title,
                                      Location where = std::source_location::current());
    // Holds the record of the session's history row again, its internal folder set. The row of
    // an interrupted session is recounted first when it holds no length.
    Result<void> restore_session(std::string_view session_id,
                                 Location where = std::source_location::current());
    // Recounts the rows of interrupted sessions that hold no length yet (the ones interrupted
    // since the last recount) from their files, keeping them unfinished; answers them as
    // written. A session whose files cannot be read is left as it was, with a warning.
    Result<std::vector<TranscriptHistoryEntry>> recount_interrupted_sessions(
        Location where = std::source_location::current());
    // Ties the session to a deletable output directory and marks the directory with the id
    // (an existing marker must name the session already).
    Result<void> register_session_output_dir(std::string_view session_id, std::filesystem::path dir,
                                             Location where = std::source_location::current());

    // With auto_save: saves the session data, then inserts or updates the history row.
    Result<void> save_session(std::string_view session_id,
                              Location where = std::source_location::current());
    // Sets the finishing time and the duration in whole seconds when unset, saves as
    // save_session does (with auto_save) and releases the record.
    Result<TranscriptSession> finish_session(std::string_view session_id,
                                             Location where = std::source_location::current());
    // Releases the record without saving.
    Result<TranscriptSession> dispose_session(std::string_view session_id,
                                              Location where = std::source_location::current());
    // Undoes a session whose recording never started: releases the record when it is still
    // held, deletes its history row when one was written (an instance that closed meanwhile may
    // have finished the session) and removes its internal folder. Answers whether a row went.
    Result<bool> discard_session(std::string_view session_id,
                                 Location where = std::source_location::current());

    // Records the session database's path, size and audio folder, and backs the database up
    // when backups are on and the file exists. A failed backup is logged and handed to the
    // engine's error collector, not returned: the history row must still be written.
    Result<void> save_session_data(std::string_view session_id,
                                   Location where = std::source_location::current());
    Result<void> update_session_history(std::string_view session_id,
                                        Location where = std::source_location::current());
    Result<void> register_session_to_history(std::string_view session_id,
                                             Location where = std::source_location::current());
    Result<bool> is_session_registered_in_history(std::string_view session_id,
                                                  Location where = std::source_location::current());
    // Updates the session's history row, or inserts it when there is none.
    Result<void> write_session_history(std::string_view session_id,
                                       Location where = std::source_location::current());
    // Deletes the history row only; refused while a complete deletion is unfinished.
    Result<void> delete_session_history(std::string_view session_id,
                                        Location where = std::source_location::current());
    Result<void> optimize_database(Location where = std::source_location::current());

    // Deletes the output directory, the internal folder and the history row of a past session,
    // resumably: a deletion intent in the history records how far it came, and a later call
    // continues from there. Nothing is deleted that is not provably the session's own.
    Result<void> delete_session_completely(std::string_view session_id,
                                           Location where = std::source_location::current());
    // `dir` is, canonically, the session's folder under "sessions".
    Result<void> verify_internal_session_dir(const std::filesystem::path& dir,
                                             std::string_view session_id,
                                             Location where = std::source_location::current());

    void set_removal_fault_hook(RemovalFaultHook hook) { removal_fault_hook_ = std::move(hook); }

  private:
    TranscriptManager(TranscriptManagerConfig config, TranscriptHistoryDatabase history_db)
        : config_(std::move(config)), history_db_(std::move(history_db)) {}

    std::filesystem::path internal_session_dir(std::string_view session_id) const;
    // Writes and answers the row of an interrupted session as its files tell it.
    Result<TranscriptHistoryEntry> recount_interrupted_row(
        TranscriptHistoryEntry row, Location where = std::source_location::current());
    // The held record, else NotFound "Session not found: {id}".
    Result<TranscriptSession*> held_session(std::string_view session_id,
                                            Location where = std::source_location::current());
    Result<SessionDeletionIntent> prepare_deletion(
        const TranscriptHistoryEntry& row, Location where = std::source_location::current());
    Result<void> advance_deletion(SessionDeletionIntent intent,
                                  Location where = std::source_location::current());
    // Removes the folder with its content; `last`, when named, is removed after the rest.
    Result<void> remove_folder(const std::filesystem::path& folder, std::string_view last = {},
                               Location where = std::source_location::current());

    TranscriptManagerConfig config_;
    TranscriptSessionManager session_manager_;
    TranscriptHistoryDatabase history_db_;
    RemovalFaultHook removal_fault_hook_;
};

}  // namespace razuvod::engine
