/*
 * Gives the two data folders as results, turning an absent folder into AppDataDirectoryNotFound so
 * that callers need not handle an empty optional.
 */
#include "system/system_dirs.hpp"

#include <optional>

#include "env/data_dir.hpp"
#include "error/error.hpp"

namespace razuvod::app::system {

namespace fs = std::filesystem;

Result<fs::path> app_data_folder(Location where) {
    std::optional<fs::path> folder = env::app_data_dir();
    if (!folder) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    return std::move(*folder);
}

Result<fs::path> log_folder(Location where) {
    // Two failures are kept apart: an error from the look-up is passed on, while an empty answer
    // gets its own error below.
    std::optional<fs::path> folder = RZ_TRY_AT(where, env::branch_data_dir(where));
    if (!folder) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    return std::move(*folder);
}

}  // namespace razuvod::app::system
