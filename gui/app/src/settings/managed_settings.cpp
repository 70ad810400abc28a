/*
 * Loads the engine settings at start-up, and gives the caller a usable record whether or not the
 * load succeeds.
 */
#include "settings/managed_settings.hpp"

#include "log/log.hpp"

namespace razuvod::app {

EngineSettings load_startup_settings(
    const std::filesystem::path& data_dir,
    const std::function<void(std::string_view notice)>& show_blocking_notice) {
    Result<EngineSettings> loaded = EngineSettings::load(data_dir);
    if (loaded) {
        RZ_INFO(SETTINGS_LOG_TARGET, "Engine settings loaded");
        return std::move(*loaded);
    }
    RZ_ERROR(SETTINGS_LOG_TARGET, "Error while loading engine settings: {}",
             loaded.error().debug_string());
    show_blocking_notice(SETTINGS_LOAD_FAILED_NOTICE);
    // A failed load leaves no record, so a default-constructed one is returned, after copy_backup
    // has run on the data folder.
    EngineSettings settings;
    settings.copy_backup(data_dir);
    return settings;
}

}  // namespace razuvod::app
