#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error_stack/result.hpp"

namespace razuvod {

// The whole content of the file at `path`; none when nothing exists there. Any other failure
// (a folder, a read error) is the system error.
Result<std::optional<std::string>> read_file_if_exists(
    const std::filesystem::path& path, Location where = std::source_location::current());

}  // namespace razuvod
