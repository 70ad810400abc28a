/*
 * Chooses the save folder of an instance and opens a folder on request. The instance's own answer
 * wins; without one, the history session it names supplies the folder. A failed query to the loop
 * is passed on as an error and does not fall back to the history.
 */
#include "transcript/paths/save_directory.hpp"

#include <system_error>

#include "error/error.hpp"

namespace razuvod::app::transcript {

namespace fs = std::filesystem;

Result<std::optional<fs::path>> resolve_save_directory(
    const engine::TranscriptInstanceEventSender& sender, HistoryState& history, Location where) {
    std::optional<fs::path> live = RZ_TRY_AT(where, engine::get_save_directory(sender));
    if (live) {
        return live;
    }
    const std::optional<std::string> session_id =
        RZ_TRY_AT(where, engine::history_session_id(sender));
    if (!session_id) {
        return std::nullopt;
    }
    // The read guard has to live until the return, because `session` points into the manager and
    // its folder is copied out under the lock.
    const auto manager = history.read();
    const engine::TranscriptSession* session = manager->get_session(*session_id);
    if (session == nullptr) {
        return std::nullopt;
    }
    return session->session_output_dir;
}

Result<void> open_save_directory(const std::optional<fs::path>& folder, const FolderOpener& open,
                                 Location where) {
    if (!folder) {
        return fail(Error::save_directory(SaveDirectoryError::PathMissing), where);
    }
    std::error_code error;
    // A query that fails yields false here, so it is reported as NotFound too.
    if (!fs::is_directory(*folder, error)) {
        return fail(Error::save_directory(SaveDirectoryError::NotFound), where);
    }
    return change_context(
        open(*folder), [] { return Error::save_directory(SaveDirectoryError::OpenFailed); }, where);
}

}  // namespace razuvod::app::transcript
