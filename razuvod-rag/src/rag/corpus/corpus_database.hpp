#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {

// Opens one of a corpus folder's SQLite files for one operation: makes its parent folder,
// opens it read-write (created when missing) with `options` and switches it to the
// write-ahead log, so readers go on beside one writer.
Result<sqlite::Connection> open_corpus_database(const std::filesystem::path& path,
                                                const sqlite::OpenOptions& options);

// "(?, ?, …)" with `count` parameters, for an IN list.
std::string parameter_list(std::size_t count);

}  // namespace razuvod::rag
