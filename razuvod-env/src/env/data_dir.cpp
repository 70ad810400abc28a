/*
 * Works out the application's data folder from the environment and an identifier, and keeps the
 * first folder it has made sure exists. app_data_dir() reads the environment on each call;
 * branch_data_dir() builds on it, creates the folder and caches the path. Once that cache is
 * filled, set_app_identifier() refuses further calls.
 */
#include "env/data_dir.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::env {
namespace {

namespace fs = std::filesystem;

// The per-user data folder of the XDG base directories. A relative $XDG_DATA_HOME is invalid
// under the XDG rules and is ignored.
std::optional<fs::path> user_data_dir() {
    // An unset, empty or relative value falls through to HOME, since an empty path is not absolute
    // either.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && fs::path(xdg).is_absolute()) {
        return fs::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return fs::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

bool is_single_path_component(std::string_view identifier) {
    // With a separator the join in app_data_dir() could nest folders or, for an absolute path,
    // replace the base altogether.
    return !identifier.empty() && identifier.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

Result<void> DataDirs::set_app_identifier(std::string identifier, Location where) {
    if (!is_single_path_component(identifier)) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::invalid_argument),
                                   "app identifier must be a single non-empty path component"),
                           where));
    }
    {
        std::lock_guard lock(branch_mutex_);
        if (branch_data_dir_) {
            // There is no errno for "other"; EIO stands in for it, as elsewhere in the system.
            return std::unexpected(
                to_error_stack(IoError(std::make_error_code(std::errc::io_error),
                                       "app identifier cannot change after branch data "
                                       "initialization"),
                               where));
        }
    }
    std::lock_guard lock(identifier_mutex_);
    identifier_ = std::move(identifier);
    return {};
}

std::string DataDirs::get_app_identifier() const {
    std::lock_guard lock(identifier_mutex_);
    return identifier_;
}

std::optional<fs::path> DataDirs::app_data_dir() const {
    std::optional<fs::path> base = user_data_dir();
    if (!base) {
        return std::nullopt;
    }
    return *base / get_app_identifier();
}

Result<std::optional<fs::path>> DataDirs::branch_data_dir(Location where) {
    // Held through the creation, so concurrent first calls wait and then find the cached path.
    // app_data_dir() takes identifier_mutex_ meanwhile, so code that holds identifier_mutex_ must
    // not take branch_mutex_.
    std::lock_guard lock(branch_mutex_);
    if (branch_data_dir_) {
        return branch_data_dir_;
    }
    std::optional<fs::path> dir = app_data_dir();
    if (!dir) {
        return std::nullopt;
    }
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(*dir, error);
    if (error) {
        return std::unexpected(with_context(
            IoError(error), [&] { return "failed to create " + dir->string(); }, where));
    }
    branch_data_dir_ = dir;
    return dir;
}

DataDirs& data_dirs() {
    // Built on the first call, and only once even when several threads make that call together.
    static DataDirs DATA_DIRS;
    return DATA_DIRS;
}

}  // namespace razuvod::env
