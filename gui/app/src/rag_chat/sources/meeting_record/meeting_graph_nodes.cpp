/*
 * Rebuilds the meeting-graph nodes that belong to a batch of ingested documents. It first collects
 * the distinct meeting references, deletes the stored nodes of those meetings, and then extracts
 * and saves nodes document by document. Store calls run on the blocking pool and are joined one
 * after another, so deletion has finished before the first save. Failures end in a warning instead
 * of reaching the caller.
 */
#include "rag_chat/sources/meeting_record/meeting_graph_nodes.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "error_stack/intake.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "rag/meeting_graph/extract_meeting_graph_nodes.hpp"
#include "rag/meeting_graph/meeting_graph_store.hpp"
#include "rag_chat/sources/meeting_record/log_target.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

namespace fs = std::filesystem;

// Runs the store's call on the blocking pool.
template <class F>
Result<void> run_store_call(F work) {
    return RZ_TRY(with_context(rt::spawn_blocking(std::move(work)).join(),
                               [] { return "meeting graph task join failed"; }));
}

void warn(std::string_view message, const ErrorStack& error, log::Fields more = {}) {
    more.emplace_back("error", error.to_string());
    RZ_WARN(MEETING_RECORD_LOG_TARGET, std::move(more), "{}", message);
}

}  // namespace

void persist_meeting_graph_nodes_for_docs(const std::vector<razuvod::rag::Document>& documents,
                                          const razuvod::rag::RagConfig& config) {
    // The configuration must hold the Sqlite alternative, since std::get throws for another one;
    // this is evaluated even when the meeting graph is off.
    const fs::path metadata(
        std::get<razuvod::rag::metadata_store::Sqlite>(config.metadata_store).path);
    // A bare name such as "meta.sqlite" has no parent path, hence no folder in which to place the
    // graph store.
    if (!config.meeting_graph || !metadata.has_parent_path()) {
        return;
    }
    razuvod::rag::MeetingGraphStore store(metadata.parent_path() / "meeting_graph.sqlite");
    if (auto created = run_store_call([&] { return store.ensure_created(); }); !created) {
        warn("meeting graphストアの初期化に失敗しました", created.error());
        return;
    }

    // Documents of one meeting share a reference, and the set reduces them to one deletion each.
    std::set<std::string> refs;
    for (const auto& document : documents) {
        if (const json::Tree* ref = document.metadata.find("source_ref"); ref && ref->is_string()) {
            refs.insert(ref->get<std::string>());
        }
    }
    const std::vector<std::string> meeting_refs(refs.begin(), refs.end());
    // Deleting by meeting also clears nodes of documents that no longer exist: if a record shrinks
    // from five documents to three, replacing per document would leave the last two behind.
    if (auto deleted =
            run_store_call([&] { return store.delete_nodes_by_meeting_refs(meeting_refs); });
        !deleted) {
        warn("meeting graphストアの古いノード削除に失敗しました", deleted.error());
        return;
    }

    for (const auto& document : documents) {
        const json::Tree* ref = document.metadata.find("source_ref");
        if (ref == nullptr || !ref->is_string()) {
            continue;
        }
        // Stays empty when the metadata has no integer source_id; the nodes are saved all the
        // same.
        std::optional<std::int64_t> source_id;
        if (const json::Tree* id = document.metadata.find("source_id");
            id && id->is_number_integer()) {
            source_id = id->get<std::int64_t>();
        }
        const auto nodes = razuvod::rag::extract_meeting_graph_nodes(document.text);
        auto saved = run_store_call([&] {
            return store.replace_nodes_for_doc(document.id, ref->get<std::string>(), source_id,
                                               nodes);
        });
        if (!saved) {
            warn("meeting graphノードの保存に失敗しました", saved.error(),
                 log::Fields{{"doc_id", document.id}});
        }
    }
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
