// The complete deletion of a past session. Before anything is touched, a deletion intent is
// written into the history; after every finished step its phase moves on, so an interrupted
// deletion continues where it stopped, and the history row goes last, in one transaction with
// the intent.

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "services/transcript_manager/session_output_dir.hpp"
#include "services/transcript_manager/transcript_manager.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

// How often a folder's removal goes over what is left after an entry went meanwhile.
constexpr int FOLDER_REMOVAL_PASSES = 3;

// Whether something is at the path, following symbolic links.
Result<bool> exists_at(const fs::path& path, Location where = std::source_location::current()) {
    std::error_code error;
    const bool exists = fs::exists(path, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    return exists;
}

// An existing path that is not a directory yields false, not an error: && stops before is_empty is
// asked about it.
Result<bool> is_empty_folder(const fs::path& path,
                             Location where = std::source_location::current()) {
    std::error_code error;
    const bool empty = fs::is_directory(path, error) && fs::is_empty(path, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    return empty;
}

}  // namespace

// Both sides are made canonical before they are compared, so a different spelling of the same
// folder, through ".." or a symbolic link, still matches. canonical needs an existing path, so a
// missing folder on either side fails with the I/O error. The check keeps a path taken from the
// history from steering the removal to a folder other than this session's own.
Result<void> TranscriptManager::verify_internal_session_dir(const fs::path& dir,
                                                            std::string_view session_id,
                                                            Location where) {
    std::error_code error;
    const fs::path found = fs::canonical(dir, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    const fs::path expected = fs::canonical(internal_session_dir(session_id), error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    if (found != expected) {
        return std::unexpected(
            to_error_stack(EngineError::session_output_directory_mismatch(), where));
    }
    return {};
}

// Safe to repeat after a failure: the stored intent decides whether a deletion starts afresh or
// goes on from its last recorded phase.
Result<void> TranscriptManager::delete_session_completely(std::string_view session_id,
                                                          Location where) {
    if (get_session(session_id) != nullptr) {
        return std::unexpected(to_error_stack(
            EngineError::invalid_parameter("An active session cannot be deleted."), where));
    }
    const std::optional<TranscriptHistoryEntry> row =
        RZ_TRY_AT(where, history_db_.get_history(session_id));
    // The history row goes last, so a missing row means there is nothing left to delete, and a
    // repeated call succeeds.
    if (!row) {
        return {};
    }
    // A stored intent is used as it is. Once the output folder has been renamed, prepare_deletion
    // would fail, because it checks the folder at its original path.
    std::optional<SessionDeletionIntent> intent =
        RZ_TRY_AT(where, history_db_.get_deletion_intent(session_id));
    if (!intent) {
        intent = RZ_TRY_AT(where, prepare_deletion(*row));
    }
    RZ_TRY_AT(where, advance_deletion(std::move(*intent)));
    return {};
}

// Runs the checks and stores the intent without touching a file, so a refusal here leaves the
// session whole.
Result<SessionDeletionIntent> TranscriptManager::prepare_deletion(const TranscriptHistoryEntry& row,
                                                                  Location where) {
    if (!row.session_output_dir) {
        return std::unexpected(output_directory_unverified(where));
    }
    const fs::path output(*row.session_output_dir);
    RZ_TRY_AT(where, verify_session_output_dir(output, row.session_id));
    if (!output.has_relative_path()) {
        return std::unexpected(output_directory_unverified(where));
    }
    // The staged name lies in the same parent, so the later move is a rename beside the original.
    // Output "/out/talk" of session "abc" becomes "/out/.razuvod-deleting-abc".
    const fs::path staged =
        output.parent_path() / fmt::format(".razuvod-deleting-{}", row.session_id);
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as occupying the name.
    // A status that cannot be determined has a type other than not_found and is refused too.
    if (fs::symlink_status(staged, error).type() != fs::file_type::not_found) {
        return std::unexpected(output_directory_unverified(where));
    }

    // Stays empty for a row without a data file; the OutputDeleted phase then has no internal
    // folder to remove.
    std::optional<std::string> internal;
    if (row.data_file_path) {
        const fs::path folder = fs::path(*row.data_file_path).parent_path();
        // A bare file name has an empty parent path, which names no folder to check.
        if (folder.empty() || !RZ_TRY_AT(where, exists_at(folder))) {
            return std::unexpected(output_directory_unverified(where));
        }
        RZ_TRY_AT(where, verify_internal_session_dir(folder, row.session_id));
        internal = folder.string();
    }

    SessionDeletionIntent intent{
        .session_id = row.session_id,
        .output_path = output.string(),
        .staged_output_path = staged.string(),
        .internal_session_path = std::move(internal),
        .phase = SessionDeletionPhase::Prepared,
    };
    // The intent must be stored before advance_deletion renames anything; otherwise an
    // interruption after the rename would leave no record of where the folder went.
    RZ_TRY_AT(where, history_db_.insert_deletion_intent(intent));
    return intent;
}

// Each pass does the file work of one phase and then stores the next one. An interruption between
// the two repeats the phase on the next run, so each phase has to accept that its work may already
// be done.
Result<void> TranscriptManager::advance_deletion(SessionDeletionIntent intent, Location where) {
    const std::string& id = intent.session_id;
    const fs::path output(intent.output_path);
    const fs::path staged(intent.staged_output_path);
    for (;;) {
        SessionDeletionPhase next = SessionDeletionPhase::FilesDeleted;
        switch (intent.phase) {
            case SessionDeletionPhase::Prepared: {
                const bool output_exists = RZ_TRY_AT(where, exists_at(output));
                const bool staged_exists = RZ_TRY_AT(where, exists_at(staged));
                // Exactly one of the two folders may exist. With both, it is unclear which one is
                // the session's; with neither, there is no marker left to verify.
                if (output_exists == staged_exists) {
                    return std::unexpected(output_directory_unverified(where));
                }
                if (output_exists) {
                    // Checked again right before the rename, since the folder may have changed
                    // since the intent was written, possibly in an earlier run.
                    RZ_TRY_AT(where, verify_session_output_dir(output, id));
                    std::error_code error;
                    fs::rename(output, staged, error);
                    if (error) {
                        return std::unexpected(to_error_stack(IoError(error), where));
                    }
                } else {
                    // The rename of an earlier run completed; the marker moved with the folder.
                    RZ_TRY_AT(where, verify_session_output_dir(staged, id));
                }
                next = SessionDeletionPhase::Staged;
                break;
            }
            case SessionDeletionPhase::Staged:
                // A missing staged folder means its removal finished but the phase was not stored,
                // so the deletion just moves on.
                if (RZ_TRY_AT(where, exists_at(staged))) {
                    // The marker is removed last, so a removal that stopped halfway leaves it
                    // for the next check; an emptied folder has nothing left to protect.
                    RZ_TRY_AT(where, verify_deletable_output_path(staged));
                    if (!RZ_TRY_AT(where, is_empty_folder(staged))) {
                        RZ_TRY_AT(where, verify_session_output_dir(staged, id));
                    }
                    RZ_TRY_AT(where, remove_folder(staged, SESSION_ID_MARKER_FILE_NAME));
                }
                next = SessionDeletionPhase::OutputDeleted;
                break;
            case SessionDeletionPhase::OutputDeleted:
                if (intent.internal_session_path) {
                    const fs::path internal(*intent.internal_session_path);
                    // As with the staged folder, an internal folder that is already gone counts as
                    // deleted.
                    if (RZ_TRY_AT(where, exists_at(internal))) {
                        RZ_TRY_AT(where, verify_internal_session_dir(internal, id));
                        RZ_TRY_AT(where, remove_folder(internal));
                    }
                }
                next = SessionDeletionPhase::FilesDeleted;
                break;
            case SessionDeletionPhase::FilesDeleted:
                RZ_TRY_AT(where, history_db_.finish_session_deletion(id));
                return {};
        }
        // Stored only after the file work succeeded. In the other order, an interruption could
        // skip a folder that still exists.
        RZ_TRY_AT(where, history_db_.update_deletion_phase(id, next));
        intent.phase = next;
    }
}

// With a `last` name, the other entries go first and that entry goes with the folder itself. If
// one of the others cannot be removed, the function returns with the `last` entry still in place.
// An empty `last` removes the folder in no particular order.
Result<void> TranscriptManager::remove_folder(const fs::path& folder, std::string_view last,
                                              Location where) {
    // Runs before anything is removed, so an error from the hook leaves the folder untouched.
    if (removal_fault_hook_) {
        RZ_TRY_AT(where, removal_fault_hook_(folder));
    }
    std::error_code error;
    // Captures `error` by reference, so it reports the value held at the moment of the call.
    auto fail = [&] { return std::unexpected(to_error_stack(IoError(error), where)); };
    if (!last.empty()) {
        // The paths are collected before anything is removed, so the listing does not run over a
        // folder that is changing under it.
        std::vector<fs::path> first;
        for (fs::directory_iterator listing(folder, error);
             !error && listing != fs::directory_iterator(); listing.increment(error)) {
            if (listing->path().filename() != last) {
                first.push_back(listing->path());
            }
        }
        // Covers both a listing that could not be opened and one that broke off; a partial list is
        // not acted upon.
        if (error) {
            return fail();
        }
        for (const fs::path& entry : first) {
            if (fs::remove_all(entry, error); error) {
                return fail();
            }
        }
    }
    // remove_all removes symbolic links themselves, never what they point to. It stops at an
    // entry that went meanwhile, as a database's journal does when its last connection closes
    // on another thread; another pass removes what is left.
    for (int pass = 0; pass < FOLDER_REMOVAL_PASSES; ++pass) {
        fs::remove_all(folder, error);
        // Success and other errors end the loop at once. If the third pass still meets a vanished
        // entry, its error stays set and is returned below.
        if (error != std::errc::no_such_file_or_directory) {
            break;
        }
    }
    if (error) {
        return fail();
    }
    return {};
}

}  // namespace razuvod::engine
