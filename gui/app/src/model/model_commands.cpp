/*
 * Implements the front-end's model commands as thin calls into the catalogue, download, removal
 * and hash check code. Catalogue questions are forwarded directly, while commands that touch
 * installed files first build the models folder and pass their result through
 * process_result_async. The folder is built anew for each such command, but the catalogue behind
 * it is created once per process.
 */
#include "model/model_commands.hpp"

#include <cstdlib>

#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "log/log.hpp"
#include "model/download.hpp"
#include "model/hash_check.hpp"
#include "model/log_target.hpp"
#include "model/remove_model.hpp"
#include "models/model_commands.hpp"
#include "models/model_paths.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using model::ModelFolder;

// The built-in catalogue, fetched from the hub that RAZUVOD_MODEL_HUB_URL names when it is set
// (page tests serve models from a loopback hub).
const models::ModelCatalogue& application_catalogue() {
    // Built on the first call and kept until exit, so the returned reference stays valid. The
    // environment variable is therefore read once, and changing it later has no effect.
    static const models::ModelCatalogue catalogue = [] {
        models::ModelCatalogue copy = models::builtin_catalogue();
        // A variable that is set but empty counts as unset and leaves the built-in hub address in
        // place.
        if (const char* hub = std::getenv("RAZUVOD_MODEL_HUB_URL"); hub != nullptr && *hub) {
            copy.hub_base_url = hub;
        }
        return copy;
    }();
    return catalogue;
}

// The models folder of the built-in catalogue in the application data directory.
Result<ModelFolder> builtin_model_folder() {
    // Without a data directory there is nowhere to look for models, so each command using this
    // folder ends with that error before it touches a file.
    std::optional<std::filesystem::path> data_dir = env::app_data_dir();
    if (!data_dir) {
        return fail(Error::app_data_directory_not_found());
    }
    return ModelFolder{application_catalogue(), std::move(*data_dir)};
}

}  // namespace

List<AIModelType> model_get_transcription_variants() {
    return models::model_get_transcription_variants();
}

List<AIModelType> model_get_llm_variants() {
    return models::model_get_llm_variants();
}

bool model_is_vision_capable(AIModelType model_type) {
    return models::model_is_vision_capable(model_type);
}

Opt<Text> model_get_download_unavailable_reason(AIModelType model_type) {
    return models::model_get_download_unavailable_reason(model_type);
}

// Asks the catalogue code without building a folder, so a missing data directory does not matter,
// unlike for the installed size below.
Opt<U64> model_get_download_size(AIModelType model_type) {
    return models::model_get_download_size(model_type);
}

// The handle is unused, as the answer is returned directly and no event is sent.
CommandResult<bool> model_is_ai_model_available(AIModelType model_type, AppHandle /*app_handle*/) {
    return process_result_async([&]() -> Result<bool> {
        const ModelFolder folder = RZ_TRY(builtin_model_folder());
        return models::is_available(folder.catalogue, model_type, folder.data_dir);
    });
}

CommandResult<U64> model_get_ai_model_installed_size(AIModelType model_type,
                                                     AppHandle /*app_handle*/) {
    return process_result_async([&]() -> Result<U64> {
        const ModelFolder folder = RZ_TRY(builtin_model_folder());
        return models::get_installed_size(folder.catalogue, model_type, folder.data_dir);
    });
}

// Progress reaches the front-end through the handle's events; the command's own result carries
// only success or the error. A cancelled download also returns success here.
CommandResult<Unit> model_start_download(AIModelType model_type, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_INFO(model::LOG_TARGET, "Downloading transcription model");
        const ModelFolder folder = RZ_TRY(builtin_model_folder());
        RZ_TRY(model::start_download(folder, model_type, app_handle));
        return Unit{};
    });
}

// Does not take the hash record, so only the files are passed on for removal and record entries
// are not handled at this level.
CommandResult<Unit> model_remove_ai_model(AIModelType model_type, AppHandle /*app_handle*/) {
    return process_result_async([&]() -> Result<Unit> {
        const ModelFolder folder = RZ_TRY(builtin_model_folder());
        RZ_TRY(model::remove_model(folder, model_type));
        return Unit{};
    });
}

// The record is the caller's shared object, passed by reference so that its lock covers concurrent
// checks. A false result means a file was bad and the model was deleted; an error means the check
// or the deletion could not be completed.
CommandResult<bool> model_check_ai_model_hash(
    model::ManagedModelHashCheckedData& model_hash_checked_data, AIModelType model_type, bool force,
    AppHandle app_handle) {
    return process_result_async([&]() -> Result<bool> {
        const ModelFolder folder = RZ_TRY(builtin_model_folder());
        return model::check_model_hash(folder, model_type, force, model_hash_checked_data,
                                       app_handle);
    });
}

}  // namespace razuvod::app::commands::bodies
