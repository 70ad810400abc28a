/*
 * Deletes a model's paths one after another, treating a path that is already gone as success. A
 * removal that stopped halfway can therefore be run again and continues with whatever is left.
 */
#include "model/remove_model.hpp"

#include <system_error>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "models/model_paths.hpp"

namespace razuvod::app::model {

namespace fs = std::filesystem;

Result<void> remove_path(const fs::path& path, Location where) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // This test comes before the one on `error`, because a missing path may set the error code as
    // well.
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (!error) {
        if (fs::is_directory(status)) {
            fs::remove_all(path, error);
        } else {
            fs::remove(path, error);
        }
    }
    if (error) {
        return std::unexpected(to_error_stack(error, where));
    }
    return {};
}

Result<void> remove_model(const ModelFolder& folder, models::AIModelType model) {
    for (const fs::path& path : models::get_paths(folder.catalogue, model, folder.data_dir)) {
        RZ_TRY(remove_path(path));
    }
    return {};
}

}  // namespace razuvod::app::model
