#pragma once

#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::app::system {

// The application data folder (it need not exist); AppDataDirectoryNotFound without one.
Result<std::filesystem::path> app_data_folder(Location where = std::source_location::current());

// The running build's data folder, where the log files are written; its creation error, or
// AppDataDirectoryNotFound without one.
Result<std::filesystem::path> log_folder(Location where = std::source_location::current());

}  // namespace razuvod::app::system
