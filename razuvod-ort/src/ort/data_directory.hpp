#pragma once

#include <filesystem>
#include <optional>

namespace razuvod::ort {

// The application data directory, below which model files that are not built into the program
// are looked up ("resources/embedded"). Unless set here, it is the application data directory
// of razuvod-env (nothing is created); none when the user has no data folder.
std::optional<std::filesystem::path> data_directory();

// Replaces the data directory for the whole process; later look-ups use the new folder.
void set_data_directory(std::filesystem::path folder);

}  // namespace razuvod::ort
