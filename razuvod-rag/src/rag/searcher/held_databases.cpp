/*
 * Works out which SQLite files a corpus configuration uses and keeps a connection open to each
 * between hold and release. Construction only builds paths and touches no file; stores of other
 * kinds add none.
 */
#include "rag/searcher/held_databases.hpp"

#include <system_error>
#include <variant>

#include "rag/lexical/full_text_store.hpp"

namespace razuvod::rag::searcher {

HeldDatabases::HeldDatabases(const RagConfig& config) {
    if (const auto* vectors = std::get_if<vector_store::Persistent>(&config.vector_store)) {
        files_.push_back(std::filesystem::path(vectors->uri) / (vectors->table + ".sqlite"));
    }
    if (config.lexical_store) {
        if (const auto* full_text = std::get_if<lexical_store::FullText>(&*config.lexical_store)) {
            files_.push_back(std::filesystem::path(full_text->index_dir) /
                             FullTextStore::FILE_NAME);
        }
    }
    if (const auto* metadata = std::get_if<metadata_store::Sqlite>(&config.metadata_store)) {
        files_.emplace_back(metadata->path);
    }
}

void HeldDatabases::hold() {
    // A repeated call returns here, so no file ends up with two held connections.
    if (holding()) {
        return;
    }
    for (const std::filesystem::path& file : files_) {
        std::error_code code;
        // Checked first so that a file not made yet is passed over. The error_code overload makes
        // a failed check count as false where the other one would throw.
        if (!std::filesystem::is_regular_file(file, code)) {
            continue;
        }
        Result<sqlite::Connection> connection =
            sqlite::Connection::open(file, sqlite::OpenOptions::untrusted_file());
        // A connection takes its share of the log only once it has read the file.
        if (connection && connection->execute_batch("SELECT count(*) FROM sqlite_schema")) {
            connections_.push_back(std::move(*connection));
        }
    }
}

void HeldDatabases::release() {
    connections_.clear();
}

}  // namespace razuvod::rag::searcher
