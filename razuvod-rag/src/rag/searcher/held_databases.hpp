#pragma once

// The SQLite files of a corpus held open across the slices of one ingestion.

#include <filesystem>
#include <vector>

#include "rag/config/rag_config.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag::searcher {

// The stores open and close a connection per call, and the connection that closes a file last
// checkpoints its write-ahead log into it, syncs it and deletes the log, for the next call to
// make it anew. While one of these connections stays open, no store connection is the last, so
// each slice of an ingestion in slices pays only for its own writes.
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
