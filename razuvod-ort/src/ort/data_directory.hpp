#pragma once

#include <filesystem>
#include <optional>

namespace razuvod::ort {

// The application data directory, below which model files that are not built into the program
// are looked up ("resources/embedded"). Until the application sets it, it is $XDG_DATA_HOME
// (when set to an absolute path) or ~/.local/share, joined with the application identifier;
// none when neither $XDG_DATA_HOME nor $HOME gives a folder.
std::optional<std::filesystem::path> data_directory();

// Replaces the data directory for the whole process; later look-ups use the new folder.
void set_data_directory(std::filesystem::path folder);

}  // namespace razuvod::ort
