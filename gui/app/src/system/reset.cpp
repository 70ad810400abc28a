#include "system/reset.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "log/logger.hpp"
#include "system/remove_tree.hpp"
#include "system/system_dirs.hpp"

namespace razuvod::app::system {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "razuvod_lib::system";

Result<void> reset_settings_file(ManagedSettings& settings) {
    const ManagedSettings::Guard guard = settings.lock();
    *guard = guard->reseted();
    return guard->write();
}

// The downloaded model files; nothing to do when they are not there.
Result<void> remove_downloads() {
    const fs::path resources = RZ_TRY(app_data_folder()) / "resources";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(resources, error))) {
        return {};
    }
    return remove_folder_tree(resources);
}

// The regular "*.log" files directly in the build's data folder; entries that cannot be read
// are passed over.
Result<void> remove_log_files() {
    const fs::path folder = RZ_TRY(log_folder());
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return std::unexpected(to_error_stack(error));
    }
    std::vector<fs::path> logs;
    for (const fs::directory_entry& entry : entries) {
        std::error_code unreadable;
        if (entry.is_regular_file(unreadable) && entry.path().extension() == ".log") {
            logs.push_back(entry.path());
        }
    }
    for (const fs::path& log : logs) {
        if (!fs::remove(log, error) && error) {
            return std::unexpected(to_error_stack(error));
        }
    }
    return {};
}

Result<void> remove_app_data_folder() {
    const fs::path folder = RZ_TRY(app_data_folder());
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) {
        return {};
    }
    return remove_folder_tree(folder);
}

}  // namespace

Result<void> reset_app(const ResetChoices& choices, ManagedSettings& settings) {
    if (choices.settings) {
        RZ_TRY(reset_settings_file(settings));
    }
    if (choices.downloads) {
        RZ_TRY(remove_downloads());
    }
    if (choices.logs) {
        RZ_TRY(remove_log_files());
    }
    if (choices.settings && choices.logs && choices.downloads) {
        RZ_TRY(remove_app_data_folder());
    }
    if (choices.run_uninstaller) {
        RZ_INFO(TARGET, "Uninstaller is not available on this system");
    }
    return {};
}

void end_process() {
    log::flush();
    ::_exit(0);
}

}  // namespace razuvod::app::system
