/*
 * Renames the old models folder and leaves a link at its former name. Filesystem failures go into
 * error codes and end in the same success as a finished move.
 */
#include "initialize/migrate.hpp"

#include <filesystem>
#include <system_error>

#include "env/data_dir.hpp"
#include "initialize/debug_path.hpp"
#include "log/log.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MIGRATE_LOG_TARGET = "razuvod_lib::initialize::migrate";

// Whether the path leads somewhere, symbolic links followed; unreadable counts as absent.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

Result<void> migrate() {
    const std::optional<fs::path> app_data_dir = env::app_data_dir();
    if (!app_data_dir) {
        return {};
    }
    const fs::path current = *app_data_dir / "resources" / "models";
    const fs::path old = *app_data_dir / "resources" / "transcription_models";
    // An existing new folder wins even when empty: nothing is merged, and the old folder stays as
    // it is.
    if (present(current) || !present(old)) {
        return {};
    }
    std::error_code error;
    fs::rename(old, current, error);
    if (!error) {
        RZ_INFO(MIGRATE_LOG_TARGET, "Transcription models directory has been moved to {}",
                debug_path(current));
    }
    // Looks at the disk again instead of at the rename's error, so the link is also made if the
    // folder appeared by other means. Where the old folder still stands, creating the link fails
    // and leaves it untouched.
    if (present(current)) {
        fs::create_directory_symlink(current, old, error);
        if (!error) {
            RZ_INFO(MIGRATE_LOG_TARGET, "Created symlink from {} to {}", debug_path(old),
                    debug_path(current));
        }
    }
    return {};
}

}  // namespace razuvod::app
