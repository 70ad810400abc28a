#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// The whole content of the file at `path`, refused with `RagError::InvalidInput` naming the
// limit when the file holds more than `limit_bytes` (checked as it is read, so a file that
// grows meanwhile is refused as well). A read failure is the I/O error.
Result<std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit_bytes,
                                     Location where = std::source_location::current());

}  // namespace razuvod::rag
