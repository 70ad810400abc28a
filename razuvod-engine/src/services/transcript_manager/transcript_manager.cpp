/*
 * Keeps the active session in memory in step with its folder on disk and its row in the history
 * database. A session enters through start or restore, both of which refuse while another is held,
 * and leaves through finish, dispose or discard. Saving first refreshes the session's file path
 * and size and then copies the session into the history, so that order matters. Sessions are
 * looked up by id in one shared map, and the save steps need the session to be still in it.
 */
#include "services/transcript_manager/transcript_manager.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "file/write_text_file.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "services/transcript_manager/interrupted_session.hpp"
#include "services/transcript_manager/session_backup.hpp"
#include "services/transcript_manager/session_output_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TRANSCRIPT_MANAGER_LOG_TARGET =
    "razuvod_engine::transcribe::transcript_manager";

// A folder whose creation fails shows up later, when a file is written into it.
void create_folder_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
}

ErrorStack session_not_found(std::string_view session_id, Location where) {
    return to_error_stack(EngineError::not_found(fmt::format("Session not found: {}", session_id)),
                          where);
}

ErrorStack already_active(Location where) {
    return to_error_stack(TranscriptManager::session_already_active(), where);
}

}  // namespace

// The folders are created before the database is opened, because its file needs an existing
// parent. A folder that could not be created does not stop the function here.
Result<TranscriptManager> TranscriptManager::create(TranscriptManagerConfig config,
                                                    Location where) {
    create_folder_quietly(config.transcripts_dir);
    create_folder_quietly(config.history_db_path.parent_path());
    TranscriptHistoryDatabase history_db =
        RZ_TRY_AT(where, TranscriptHistoryDatabase::new_file(config.history_db_path));
    return TranscriptManager(std::move(config), std::move(history_db));
}

// Builds the path without touching the disk, so the folder need not exist. Session "abc" gets
// "sessions/abc" below the transcripts folder.
fs::path TranscriptManager::internal_session_dir(std::string_view session_id) const {
    return config_.transcripts_dir / "sessions" / session_id;
}

// Returns nullptr for an id that is not held. The pointer leads into the session map, not to a
// copy, so it must not be used once the session is closed.
const TranscriptSession* TranscriptManager::get_session(std::string_view session_id) const {
    const auto found = session_manager_.sessions.find(std::string(session_id));
    return found == session_manager_.sessions.end() ? nullptr : &found->second;
}

TranscriptSession* TranscriptManager::get_session_mut(std::string_view session_id) {
    const auto found = session_manager_.sessions.find(std::string(session_id));
    return found == session_manager_.sessions.end() ? nullptr : &found->second;
}

std::vector<std::string> TranscriptManager::active_session_ids() const {
    std::vector<std::string> ids;
    ids.reserve(session_manager_.sessions.size());
    for (const auto& [id, session] : session_manager_.sessions) {
        ids.push_back(id);
    }
    return ids;
}

// Turns the null pointer of get_session_mut into a not-found error, for callers that cannot go on
// without the session.
Result<TranscriptSession*> TranscriptManager::held_session(std::string_view session_id,
                                                           Location where) {
    TranscriptSession* session = get_session_mut(session_id);
    if (session == nullptr) {
        return std::unexpected(session_not_found(session_id, where));
    }
    return session;
}

// Creates the session in memory and, if configured, its folders. No history row is written here;
// that happens with the first save.
Result<std::string> TranscriptManager::start_session(std::string title, Location where) {
    // The map may hold one session at a time, whatever its id; restore_session keeps the same
    // rule.
    if (!session_manager_.sessions.empty()) {
        return std::unexpected(already_active(where));
    }
    // The session comes first because its new id names the folder. It also makes the lookup below
    // certain to succeed, so the pointer is used without a null check.
    std::string session_id = session_manager_.start_session(std::move(title));
    if (config_.create_session_dirs) {
        TranscriptSession& session = *get_session_mut(session_id);
        const fs::path internal = internal_session_dir(session_id);
        create_folder_quietly(internal);
        session.internal_session_dir = internal;
        if (config_.create_audio_dir) {
            create_folder_quietly(internal / "audio");
            session.audio_dir_path = internal / "audio";
        }
    }
    return session_id;
}

// Rebuilds a past session from its history row and makes it the active one. The check for an
// active session comes first, so a refused call neither reads nor rewrites the history.
Result<void> TranscriptManager::restore_session(std::string_view session_id, Location where) {
    if (!session_manager_.sessions.empty()) {
        return std::unexpected(already_active(where));
    }
    std::optional<TranscriptHistoryEntry> row =
        RZ_TRY_AT(where, history_db_.get_history(session_id));
    if (!row) {
        return std::unexpected(to_error_stack(
            EngineError::not_found(fmt::format("Session history not found: {}", session_id)),
            where));
    }
    // A row its recording never finished gets the length and counts its files hold; the
    // clock would only say how long ago it started.
    const bool interrupted = is_interrupted(*row);
    if (interrupted && !row->duration_seconds) {
        row = RZ_TRY_AT(where, recount_interrupted_row(std::move(*row)));
    }
    TranscriptSession session = TranscriptSession::from_history_entry(std::move(*row));
    // Restored from the value taken before the recount replaced the row. finish_session and
    // save_session_data treat an interrupted session differently.
    session.interrupted = interrupted;
    // The path is set but no folder is created.
    session.internal_session_dir = internal_session_dir(session_id);
    session_manager_.restore_session(std::move(session));
    return {};
}

// Writes the recounted row to the history before returning it, so the caller's copy matches the
// stored one. If either step fails, the error is returned instead of a row.
Result<TranscriptHistoryEntry> TranscriptManager::recount_interrupted_row(
    TranscriptHistoryEntry row, Location where) {
    TranscriptHistoryEntry recounted =
        RZ_TRY_AT(where, recounted_interrupted_entry(std::move(row)));
    RZ_TRY_AT(where, history_db_.update_history(recounted));
    return recounted;
}

// Returns the rows that were recounted and stored in this call, which may be none.
Result<std::vector<TranscriptHistoryEntry>> TranscriptManager::recount_interrupted_sessions(
    Location where) {
    const std::vector<TranscriptHistoryEntry> unfinished = RZ_TRY_AT(
        where,
        history_db_.search_history(TranscriptHistoryQuery{.finished_only = false, .limit = -1}));
    std::vector<TranscriptHistoryEntry> recounted;
    for (const TranscriptHistoryEntry& row : unfinished) {
        // A row with a duration needs no recount. A session that is active now may lack one simply
        // because it has not finished, so it is left alone.
        if (row.duration_seconds || get_session(row.session_id) != nullptr) {
            continue;
        }
        Result<TranscriptHistoryEntry> done = recount_interrupted_row(row);
        // One bad session does not stop the others: it is logged and left out of the result. Only
        // a failure of the search itself fails the whole call.
        if (!done) {
            RZ_WARN(TRANSCRIPT_MANAGER_LOG_TARGET, "Could not recount interrupted session {}: {}",
                    row.session_id, done.error().debug_string());
            continue;
        }
        recounted.push_back(std::move(*done));
    }
    return recounted;
}

// Ties an output folder to an active session through the marker that deletion later relies on. A
// folder without a marker gets one, a folder already marked for this session is accepted again,
// and one marked for another session is refused.
Result<void> TranscriptManager::register_session_output_dir(std::string_view session_id,
                                                            fs::path dir, Location where) {
    TranscriptSession* session = RZ_TRY_AT(where, held_session(session_id));
    // Comes before the marker is written, so no marker ends up in a root folder or behind a
    // symbolic link that a later deletion would refuse.
    RZ_TRY_AT(where, verify_deletable_output_path(dir));
    const fs::path marker = dir / SESSION_ID_MARKER_FILE_NAME;
    std::error_code missing;
    if (!fs::exists(fs::status(marker, missing)) || missing) {
        RZ_TRY_AT(where, write_all_utf8_bom_with_os_default_sync(marker, session_id));
    } else if (RZ_TRY_AT(where, read_session_marker(dir)) != session_id) {
        return std::unexpected(
            to_error_stack(EngineError::session_output_directory_mismatch(), where));
    }
    // Set last, so a failed registration leaves the session's previous output folder in place.
    session->session_output_dir = std::move(dir);
    return {};
}

// With auto_save off this succeeds without writing anything and without checking that the session
// exists.
Result<void> TranscriptManager::save_session(std::string_view session_id, Location where) {
    if (!config_.auto_save) {
        return {};
    }
    // Must come before the history is written: it sets the data file path and size on the session,
    // which the history entry is then built from.
    RZ_TRY_AT(where, save_session_data(session_id));
    RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session data saved: {}", session_id);
    RZ_TRY_AT(where, write_session_history(session_id));
    return {};
}

// Inserts the row on the first save and updates it afterwards, so callers need not know whether
// the session has been saved before.
Result<void> TranscriptManager::write_session_history(std::string_view session_id, Location where) {
    if (RZ_TRY_AT(where, is_session_registered_in_history(session_id))) {
        RZ_TRY_AT(where, update_session_history(session_id));
        RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session history updated: {}", session_id);
    } else {
        RZ_TRY_AT(where, register_session_to_history(session_id));
        RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session registered to history: {}", session_id);
    }
    return {};
}

// Marks the session finished, saves it if configured, and hands it to the caller after taking it
// out of the manager.
Result<TranscriptSession> TranscriptManager::finish_session(std::string_view session_id,
                                                            Location where) {
    TranscriptSession* session = get_session_mut(session_id);
    if (session == nullptr) {
        return std::unexpected(
            to_error_stack(EngineError::not_found(fmt::format("Session {}", session_id)), where));
    }
    // An interrupted session was restored later, so the present time would not be the end of its
    // recording.
    if (!session->interrupted) {
        session->mark_finished(LocalDateTime::now());
    }
    // An error in here returns before the session is closed, so it stays active and the call can
    // be made again.
    if (config_.auto_save) {
        RZ_TRY_AT(where, save_session_data(session_id));
        RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session data saved: {}", session_id);
        RZ_TRY_AT(where, write_session_history(session_id));
    }
    // Closed last, because the save steps above look the session up in the map.
    TranscriptSession finished = RZ_TRY_AT(where, session_manager_.close_session(session_id));
    RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session finished: {}", session_id);
    return finished;
}

// Closes the session without saving it. History rows and folders written earlier stay as they are.
Result<TranscriptSession> TranscriptManager::dispose_session(std::string_view session_id,
                                                             Location where) {
    TranscriptSession disposed = RZ_TRY_AT(where, session_manager_.close_session(session_id));
    RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session disposed: {}", session_id);
    return disposed;
}

// Removes the session from memory, from the history and from the internal folder, and returns
// whether it had a history row. A session that is not active is no error. The output directory is
// not touched; delete_session_completely handles that.
Result<bool> TranscriptManager::discard_session(std::string_view session_id, Location where) {
    if (get_session(session_id) != nullptr) {
        RZ_TRY_AT(where, session_manager_.close_session(session_id));
    }
    const bool listed = RZ_TRY_AT(where, history_db_.history_exists(session_id));
    if (listed) {
        RZ_TRY_AT(where, history_db_.delete_history(session_id));
    }
    const fs::path internal = internal_session_dir(session_id);
    std::error_code error;
    // symlink_status does not follow links, so a dangling link in the folder's place is also found
    // and removed.
    if (fs::exists(fs::symlink_status(internal, error))) {
        RZ_TRY_AT(where, remove_folder(internal));
    }
    RZ_TRACE(TRANSCRIPT_MANAGER_LOG_TARGET, "Session discarded: {}", session_id);
    return listed;
}

// Refreshes the file details kept on the session and makes the backup. The transcript text itself
// is not written here.
Result<void> TranscriptManager::save_session_data(std::string_view session_id, Location where) {
    const fs::path internal = internal_session_dir(session_id);
    TranscriptSession* session = RZ_TRY_AT(where, held_session(session_id));
    const fs::path database = internal / "transcript_data.db";
    session->data_file_path = database;
    if (config_.create_audio_dir) {
        create_folder_quietly(internal / "audio");
        session->audio_dir_path = internal / "audio";
    }
    std::error_code error;
    // A database that does not exist yet, or cannot be examined, counts as 0 bytes and does not
    // fail the save.
    const std::uintmax_t size = fs::file_size(database, error);
    session->file_size_bytes = error ? 0 : size;
    // An interrupted session's recordings are all that is left of its capture: its size
    // counts them.
    if (session->interrupted) {
        *session->file_size_bytes += recordings_size(session->session_output_dir);
    }
    if (!config_.backup_enabled) {
        return {};
    }
    const bool exists = fs::exists(database, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    // The backup needs an existing database; a session without one yet is still saved
    // successfully.
    if (!exists) {
        return {};
    }
    // A failed backup is logged and handed to the error collector, but the save goes on: the
    // session's own data should not depend on its copy. The text is taken for the log before the
    // error is moved away.
    if (Result<void> backup = backup_session_database(database, config_.max_backups, where);
        !backup) {
        RZ_WARN(TRANSCRIPT_MANAGER_LOG_TARGET, "Session backup failed: {}: {}", session_id,
                backup.error().to_string());
        RazuvodEngineErrorCollector::static_collect(std::move(backup.error()));
    }
    return {};
}

// Builds the row from the session in memory, so this works only while the session is active.
Result<void> TranscriptManager::update_session_history(std::string_view session_id,
                                                       Location where) {
    const TranscriptSession* session = RZ_TRY_AT(where, held_session(session_id));
    RZ_TRY_AT(where, history_db_.update_history(TranscriptHistoryEntry::from_session(*session)));
    return {};
}

// The counterpart for a session without a row yet; write_session_history checks that before it
// picks between the two.
Result<void> TranscriptManager::register_session_to_history(std::string_view session_id,
                                                            Location where) {
    const TranscriptSession* session = RZ_TRY_AT(where, held_session(session_id));
    RZ_TRY_AT(where, history_db_.insert_history(TranscriptHistoryEntry::from_session(*session)));
    return {};
}

Result<bool> TranscriptManager::is_session_registered_in_history(std::string_view session_id,
                                                                 Location where) {
    return RZ_TRY_AT(where, history_db_.history_exists(session_id));
}

// Removes just the history row. The session's folders stay on disk, and an active session stays
// active.
Result<void> TranscriptManager::delete_session_history(std::string_view session_id,
                                                       Location where) {
    RZ_TRY_AT(where, history_db_.delete_history(session_id));
    return {};
}

Result<void> TranscriptManager::optimize_database(Location where) {
    RZ_TRY_AT(where, history_db_.optimize());
    return {};
}

}  // namespace razuvod::engine
