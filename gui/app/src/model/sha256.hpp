#pragma once

#include <filesystem>
#include <string>

#include "error_stack/result.hpp"

namespace razuvod::app::model {

// The SHA-256 digest of the file's contents as 64 lower-case hexadecimal digits. Reads the
// file in 1 MiB pieces; a failure to open or read is the I/O error. Blocks: callers run it on
// the blocking pool.
Result<std::string> get_sha256_hash(const std::filesystem::path& path,
                                    Location where = std::source_location::current());

}  // namespace razuvod::app::model
