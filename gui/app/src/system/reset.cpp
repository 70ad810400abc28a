/*
 * Carries out the chosen reset steps one after another, each returning its error at once so that
 * the later ones do not run. The steps find their folders through the system folder look-ups and
 * leave recursive deletion to remove_folder_tree with its protected paths. Ending the process is a
 * separate call.
 */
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
    // Held through the write, so what reaches the file is the defaults set here and not another
    // thread's change.
    const ManagedSettings::Guard guard = settings.lock();
    *guard = guard->reseted();
    return guard->write();
}

// The downloaded model files; nothing to do when they are not there.
Result<void> remove_downloads() {
    return remove_folder_tree(RZ_TRY(app_data_folder()) / "resources");
}

// The regular "*.log" files directly in the build's data folder; entries that cannot be read
// are passed over.
Result<void> remove_log_files() {
    const fs::path folder = RZ_TRY(log_folder());
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // Collected first and removed after the walk, because it is unspecified whether a directory
    // iterator notices files deleted while it runs.
    std::vector<fs::path> logs;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code unreadable;
        // Only the last extension counts: "app.log" is taken, "app.log.1" stays.
        if (entries->is_regular_file(unreadable) && entries->path().extension() == ".log") {
            logs.push_back(entries->path());
        }
    }
    if (error) {
        return std::unexpected(to_error_stack(error));
    }
    for (const fs::path& log : logs) {
        // remove also answers false when the file has already gone; only a false with an error set
        // is a failure.
        if (!fs::remove(log, error) && error) {
            return std::unexpected(to_error_stack(error));
        }
    }
    return {};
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
        RZ_TRY(remove_folder_tree(RZ_TRY(app_data_folder())));
    }
    if (choices.run_uninstaller) {
        RZ_INFO(TARGET, "Uninstaller is not available on this system");
    }
    return {};
}

void end_process() {
    // _exit skips the usual clean-up at exit, so log lines still buffered have to be written out
    // first.
    log::flush();
    ::_exit(0);
}

}  // namespace razuvod::app::system
