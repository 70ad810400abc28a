#pragma once

// The system commands that act on the process and the data folders.

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Resets what was chosen (system/reset.hpp) and then ends the process with status 0; answers
// only a failure, after which the process keeps running.
CommandResult<Unit> reset_settings(EngineSettings& engine_settings, bool settings, bool logs,
                                   bool downloads, bool run_uninstaller, AppHandle app_handle);

// Shows the folder of the log files in the file manager.
CommandResult<Unit> open_log_dir(AppHandle app_handle);

}  // namespace razuvod::app::commands::bodies
