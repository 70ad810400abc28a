#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/meeting_graph/meeting_graph_node.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {

// A stored node as read back.
struct MeetingGraphNodeRow {
    // "{doc_id}::meeting-graph::{index}", the index its place in the document's list.
    std::string node_id{};
    std::string doc_id{};
    // The meeting record the document belongs to, as the caller named it.
    std::string meeting_ref{};
    std::optional<std::int64_t> source_id{};
    MeetingGraphNodeKind kind = MeetingGraphNodeKind::Decision;
    std::string text{};

    bool operator==(const MeetingGraphNodeRow&) const = default;
};

// The meeting graph nodes of a corpus in one SQLite file ("meeting_graph.sqlite"), table
// meeting_graph_nodes. Holds only the path: every call opens its own connection.
class MeetingGraphStore {
  public:
    // Meeting references per deletion statement, within any host-parameter limit.
    static constexpr std::size_t REFS_PER_STATEMENT = 500;

    // The file may come from elsewhere, so it is opened as an untrusted file by default.
    explicit MeetingGraphStore(std::filesystem::path path,
                               sqlite::OpenOptions options = sqlite::OpenOptions::untrusted_file())
        : path_(std::move(path)), options_(options) {}

    // Creates the table and its indexes (schema version 1); a later version is refused.
    Result<void> ensure_created();
    // Replaces the document's nodes by `nodes`, numbered from 0; all or nothing.
    Result<void> replace_nodes_for_doc(const std::string& doc_id, const std::string& meeting_ref,
                                       std::optional<std::int64_t> source_id,
                                       std::span<const MeetingGraphNode> nodes);
    // Removes the nodes of every named meeting record in one transaction.
    Result<void> delete_nodes_by_meeting_refs(std::span<const std::string> meeting_refs);
    // The meeting record's nodes in the order SQLite yields them. A stored kind outside the
    // three forms fails the read.
    Result<std::vector<MeetingGraphNodeRow>> get_nodes_by_meeting_ref(
        const std::string& meeting_ref);

  private:
    std::filesystem::path path_;
    sqlite::OpenOptions options_;
};

}  // namespace razuvod::rag
