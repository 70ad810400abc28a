/*
 * Turns the stored nodes of meetings into extra hits beside the ones a search found. The meetings
 * are collected from the sources of the given hits, each is read from the store in turn, and its
 * nodes are folded into one hit per document. A failed read costs only that meeting's hits.
 * Ordered maps fix the order of the result: by meeting reference, then by document id.
 */
#include "rag_chat/retrieval/meeting_graph_hits.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "rag_chat/retrieval/log_target.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace fs = std::filesystem;
namespace source = razuvod::rag::source;
using razuvod::rag::Hit;
using razuvod::rag::MeetingGraphNodeKind;
using razuvod::rag::MeetingGraphNodeRow;

constexpr std::string_view MEETING_GRAPH_SUFFIX = "::meeting-graph";
constexpr std::string_view MEETING_GRAPH_FILE = "meeting_graph.sqlite";

std::string_view label(MeetingGraphNodeKind kind) {
    switch (kind) {
        case MeetingGraphNodeKind::Decision:
            return "[決定事項] ";
        case MeetingGraphNodeKind::ActionItem:
            return "[アクション項目] ";
        case MeetingGraphNodeKind::Deadline:
            return "[期限] ";
    }
    // Reached only by a value outside the three kinds, whose text then gets no label.
    return "";
}

Result<std::vector<MeetingGraphNodeRow>> read_nodes(const fs::path& store_path,
                                                    const std::string& meeting_ref) {
    // The path and reference are captured by value, so the task owns what it reads. Opening the
    // store and querying it both run on the pool, while the calling thread waits in join.
    auto joined = with_context(rt::spawn_blocking([store_path, meeting_ref] {
                                   razuvod::rag::MeetingGraphStore store(store_path);
                                   return store.get_nodes_by_meeting_ref(meeting_ref);
                               }).join(),
                               [] { return "meeting graph task join failed"; });
    // Unwraps only the join's result, which carries the context above; what the task itself
    // returned is passed on unchanged.
    return RZ_TRY(std::move(joined));
}

}  // namespace

std::vector<Hit> meeting_graph_hits_from_nodes(std::span<const MeetingGraphNodeRow> nodes,
                                               const razuvod::rag::ReferenceSource& source,
                                               std::size_t limit) {
    std::map<std::string, std::vector<const MeetingGraphNodeRow*>> by_document;
    // The limit is applied before grouping, so it counts nodes across all documents: with a limit
    // of 3, nodes of documents A, B, A, B give A two lines and B one. The groups hold pointers
    // into `nodes`, which must outlive them.
    for (const MeetingGraphNodeRow& node : nodes.first(std::min(limit, nodes.size()))) {
        by_document[node.doc_id].push_back(&node);
    }
    std::vector<Hit> hits;
    for (const auto& [doc_id, group] : by_document) {
        Hit hit;
        hit.chunk_id = doc_id + std::string(MEETING_GRAPH_SUFFIX);
        hit.doc_id = doc_id;
        for (const MeetingGraphNodeRow* node : group) {
            if (!hit.text.empty()) {
                hit.text += '\n';
            }
            hit.text += label(node->kind);
            hit.text += node->text;
            // Later nodes are asked only while none has supplied an id, so a first node without
            // one does not leave the hit without it.
            if (!hit.source_id) {
                hit.source_id = node->source_id;
            }
        }
        hit.reference = {source, razuvod::rag::locator::WholeSource{}};
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::vector<Hit> meeting_graph_hits_for_hits(std::span<const Hit> hits,
                                             const razuvod::rag::RagConfig& config) {
    if (!config.meeting_graph) {
        return {};
    }
    // std::get throws std::bad_variant_access for any other kind of metadata store, so a
    // configuration with a meeting graph must use the SQLite one.
    const fs::path metadata_path(
        std::get<razuvod::rag::metadata_store::Sqlite>(config.metadata_store).path);
    // A bare file name has no folder to look beside, so it yields no graph hits.
    if (!metadata_path.has_parent_path()) {
        return {};
    }
    const fs::path store_path = metadata_path.parent_path() / MEETING_GRAPH_FILE;
    // The source of each meeting's first hit, by the meeting's transcript id.
    std::map<std::string, const razuvod::rag::ReferenceSource*> meetings;
    for (const Hit& hit : hits) {
        const auto* record = std::get_if<source::MeetingRecord>(&hit.reference.source);
        if (record != nullptr && record->transcript_id) {
            // Several hits of one meeting lead to a single read, and try_emplace keeps the first
            // one's source. The pointer stays valid because `hits` is not changed here.
            meetings.try_emplace(*record->transcript_id, &hit.reference.source);
        }
    }
    std::vector<Hit> graph_hits;
    for (const auto& [meeting_ref, first_source] : meetings) {
        Result<std::vector<MeetingGraphNodeRow>> nodes = read_nodes(store_path, meeting_ref);
        if (!nodes) {
            RZ_WARN(RETRIEVAL_LOG_TARGET,
                    log::Fields{{"error", fmt::format("{}", nodes.error())},
                                {"meeting_ref", meeting_ref}},
                    "meeting graphノードの取得に失敗しました");
            continue;
        }
        // The limit holds for each meeting separately, so the total grows with the number of
        // meetings.
        std::vector<Hit> made = meeting_graph_hits_from_nodes(
            *nodes, *first_source, config.meeting_graph->max_related_nodes_per_meeting);
        graph_hits.insert(graph_hits.end(), std::make_move_iterator(made.begin()),
                          std::make_move_iterator(made.end()));
    }
    return graph_hits;
}

}  // namespace razuvod::app::rag_chat::retrieval
