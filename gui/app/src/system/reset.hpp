#pragma once

// Resetting the application: the settings, the downloaded models, the log files and, when all
// three are chosen, the whole application data folder.

#include "error_stack/result.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app::system {

struct ResetChoices {
    bool settings = false;
    bool logs = false;
    bool downloads = false;
    bool run_uninstaller = false;
};

// Runs the chosen steps in order: settings back to their defaults (written to the same file),
// the "resources" folder of the application data folder, the "*.log" files of the build's data
// folder, then, with all three, the application data folder itself. The first failing step
// ends the reset; earlier steps stay done. No uninstaller exists here: choosing it only logs
// that. The caller ends the process after a reset that succeeded.
Result<void> reset_app(const ResetChoices& choices, ManagedSettings& settings);

// Flushes the log and ends the process with status 0 without running exit handlers or static
// destructors: engine threads are still running under them.
[[noreturn]] void end_process();

}  // namespace razuvod::app::system
