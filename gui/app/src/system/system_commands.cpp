/*
 * Wraps the reset and the folder opening as commands, turning their results into command results
 * through process_result_async. A reset that succeeds never answers, because the process ends
 * inside the command.
 */
#include "system/system_commands.hpp"

#include "error/process_result.hpp"
#include "system/open_folder.hpp"
#include "system/reset.hpp"
#include "system/system_dirs.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<Unit> reset_settings(EngineSettings& engine_settings, bool settings, bool logs,
                                   bool downloads, bool run_uninstaller, AppHandle /*app_handle*/) {
    CommandResult<Unit> reset = process_result_async([&]() -> Result<Unit> {
        // Named initialisers keep the four flags apart: the struct declares logs before downloads,
        // and a swap would delete the wrong files.
        RZ_TRY(system::reset_app({.settings = settings,
                                  .logs = logs,
                                  .downloads = downloads,
                                  .run_uninstaller = run_uninstaller},
                                 engine_settings));
        return Unit{};
    });
    if (!reset) {
        return reset;
    }
    system::end_process();
}

CommandResult<Unit> open_log_dir(AppHandle /*app_handle*/) {
    return process_result_async([&]() -> Result<Unit> {
        // A failed folder look-up returns here, before anything is opened.
        RZ_TRY(system::open_folder(RZ_TRY(system::log_folder())));
        return Unit{};
    });
}

}  // namespace razuvod::app::commands::bodies
