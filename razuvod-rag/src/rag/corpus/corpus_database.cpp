/*
 * Opens a corpus SQLite file ready for use and builds placeholder lists for its queries.
 */
#include "rag/corpus/corpus_database.hpp"

#include <system_error>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::rag {

Result<sqlite::Connection> open_corpus_database(const std::filesystem::path& path,
                                                const sqlite::OpenOptions& options) {
    // A bare file name has an empty parent, which cannot be created, so the step is skipped.
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            return std::unexpected(to_error_stack(IoError(error)));
        }
    }
    sqlite::Connection connection = RZ_TRY(sqlite::Connection::open(path, options));
    // Run on each open, so a newly created file gets the mode too.
    RZ_TRY(connection.execute_batch("PRAGMA journal_mode = WAL"));
    return connection;
}

std::string parameter_list(std::size_t count) {
    std::string list = "(";
    for (std::size_t i = 0; i < count; ++i) {
        // A count of 3 gives "(?, ?, ?)" and 0 gives "()".
        list += i == 0 ? "?" : ", ?";
    }
    return list + ")";
}

}  // namespace razuvod::rag
