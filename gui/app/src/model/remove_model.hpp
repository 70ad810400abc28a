#pragma once

#include <filesystem>

#include "error_stack/result.hpp"
#include "model/model_folder.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::model {

// Deletes the path when it exists: a folder with everything in it, anything else by itself
// (a symbolic link, not what it points to).
Result<void> remove_path(const std::filesystem::path& path,
                         Location where = std::source_location::current());

// Deletes the files and folders of the model's paths (models::get_paths) that exist, in order;
// the first failure ends it and later paths stay. The verified-file record is not touched: a
// file downloaded again is newer than its entry, so its next check hashes it.
Result<void> remove_model(const ModelFolder& folder, models::AIModelType model);

}  // namespace razuvod::app::model
