#pragma once

// The SQLite files of a corpus held open across the slices of one ingestion.

#include <filesystem>
#include <vector>

#include "rag/config/rag_config.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag::searcher {

// The stores open and close a connection per call. While one of these connections stays open,
// the last store connection to close no longer checkpoints the write-ahead log, syncs the file
// and deletes the log, and the next one no longer parses the schema into a fresh log: a slice
// of an ingestion in slices then costs about what its rows cost.
class HeldDatabases {
  public:
    // The SQLite files of `config`'s stores: the persistent vector table, the full-text index
    // and the item metadata.
    explicit HeldDatabases(const RagConfig& config);

    // Opens every file that exists and is not held yet. A file that cannot be opened is left
    // to the stores as before: holding it only saves work.
    void hold();
    // Closes them; the last connection of a file checkpoints its log as usual.
    void release();

    bool holding() const { return !connections_.empty(); }

  private:
    std::vector<std::filesystem::path> files_;
    std::vector<sqlite::Connection> connections_;
};

}  // namespace razuvod::rag::searcher
