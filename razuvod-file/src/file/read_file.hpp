#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error_stack/result.hpp"

namespace razuvod {

// The whole content of the file at `path`; none when nothing exists there. Any other failure
// (a folder, a read error) is the system error.
Result<std::optional<std::string>> read_file_if_exists(
    const std::filesystem::path& path, Location where = std::source_location::current());

// As read_file_if_exists, for a file in a folder that may come from elsewhere: a symbolic link
// at `path` is not followed, anything but a regular file (a FIFO, a device, a folder) is refused
// without being opened for reading, and a file of more than `limit_bytes` is refused, also one
// that grows while it is read. Each refusal is an I/O error naming the path.
Result<std::optional<std::string>> read_regular_file_if_exists(
    const std::filesystem::path& path, std::uint64_t limit_bytes,
    Location where = std::source_location::current());

}  // namespace razuvod
