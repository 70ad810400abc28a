#pragma once

#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::app::system {

// Removes the folder with everything in it; a missing folder is no error. Refuses, with
// Other, an empty path, the root folder and the home folder, so a wrong data folder can never
// take the user's files with it.
Result<void> remove_folder_tree(const std::filesystem::path& folder,
                                Location where = std::source_location::current());

}  // namespace razuvod::app::system
