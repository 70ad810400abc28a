// The source ingestion of RagCorpusSearcher: which loaded documents reach the pipeline, and the
// manifest and "doc_meta.json" kept beside the corpus.

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "rag/ingest/manifest/manifest.hpp"
#include "rag/ingest/manifest/source_fingerprints.hpp"
#include "rag/searcher/corpus_searcher.hpp"
#include "rag/searcher/doc_meta_store.hpp"
#include "rag/searcher/log_target.hpp"
#include "rag/searcher/rag_corpus_searcher.hpp"
#include "rag/types/document_references.hpp"

namespace razuvod::rag {

static_assert(CorpusSearcher<RagCorpusSearcher>);

namespace {

using ingest::Manifest;
using ingest::ManifestReconciliation;

Manifest load_manifest(const std::filesystem::path& path) {
    ingest::LoadedManifest loaded = Manifest::load_with_format(path);
    if (loaded.format == ingest::ManifestFormat::Legacy) {
        RZ_INFO(SEARCHER_LOG_TARGET, (log::Fields{{"manifest_path", path.string()}}),
                "RAGマニフェストの形式が古いため、このソースを1回だけ全量再インジェストします");
        return {};
    }
    return std::move(loaded.manifest);
}

// A failed save only costs a later ingestion some repeated work. Answers whether it saved.
bool save_manifest(const Manifest& manifest, const std::filesystem::path& path) {
    if (Result<void> saved = manifest.save(path); !saved) {
        RZ_WARN(
            SEARCHER_LOG_TARGET,
            (log::Fields{{"manifest_path", path.string()}, {"error", saved.error().to_string()}}),
            "Failed to save the RAG ingest manifest");
        return false;
    }
    return true;
}

// Takes the files of `unfingerprinted` that the manifest records out of it, their ids stale: they
// are ingested as found and no longer recorded. Answers whether it took any.
bool forget_unreadable(Manifest& manifest, const std::set<std::string>& unfingerprinted,
                       ManifestReconciliation& reconciliation) {
    bool forgot = false;
    std::vector<std::string> stale;
    for (const std::string& path : unfingerprinted) {
        if (const auto recorded = manifest.files.find(path); recorded != manifest.files.end()) {
            std::ranges::move(recorded->second.doc_ids, std::back_inserter(stale));
            manifest.files.erase(recorded);
            forgot = true;
        }
    }
    reconciliation.stale_doc_ids.insert(reconciliation.stale_doc_ids.begin(), stale.begin(),
                                        stale.end());
    return forgot;
}

}  // namespace

void RagCorpusSearcher::record_source_ids(const std::vector<Document>& documents) {
    if (!manifest_path_) {
        return;
    }
    const std::filesystem::path path = searcher::doc_meta_store_path(*manifest_path_);
    std::optional<searcher::DocMetaStoreFile> saved = saved_doc_meta_.take(path);
    searcher::DocMetaStoreFile store =
        saved ? std::move(*saved) : searcher::load_doc_meta_store(path);
    store.version = 1;
    for (const Document& document : documents) {
        if (const std::optional<std::int64_t> source_id = doc_source_id(document)) {
            store.doc_source_ids[document.id] = *source_id;
        }
    }
    if (Result<void> saved = searcher::save_doc_meta_store(path, store); !saved) {
        RZ_WARN(
            SEARCHER_LOG_TARGET,
            (log::Fields{{"doc_meta_path", path.string()}, {"error", saved.error().to_string()}}),
            "Failed to save the RAG document metadata store");
        return;
    }
    saved_doc_meta_.keep(path, std::move(store));
}

Manifest RagCorpusSearcher::read_manifest(const std::filesystem::path& path) {
    if (std::optional<Manifest> saved = saved_manifest_.take(path)) {
        return std::move(*saved);
    }
    return load_manifest(path);
}

Result<std::size_t> RagCorpusSearcher::ingest_all(std::vector<Document> documents,
                                                  IngestScope scope) {
    record_source_ids(documents);
    const std::size_t count = documents.size();
    if (scope == IngestScope::Partial) {
        RZ_TRY(retriever_->ingest_slice(std::move(documents)));
        held_databases_.hold();
    } else {
        RZ_TRY(retriever_->ingest(std::move(documents)));
    }
    return count;
}

Result<std::size_t> RagCorpusSearcher::ingest_documents(std::vector<Document> documents,
                                                        IngestScope scope) {
    if (!ingest_skip_existing_) {
        if (documents.empty()) {
            return 0;
        }
        return RZ_TRY(ingest_all(std::move(documents), scope));
    }
    const std::filesystem::path manifest_path = default_manifest_path();
    Manifest manifest = read_manifest(manifest_path);
    const ingest::SourceFingerprints files = ingest::fingerprint_sources(documents);

    // A complete source speaks for every file: a recorded file it does not bring was removed.
    const bool complete = scope == IngestScope::Complete;
    bool changed = complete && std::ranges::any_of(manifest.files, [&](const auto& file) {
                       return !files.current.contains(file.first);
                   });
    ManifestReconciliation reconciliation =
        complete ? ingest::reconcile_manifest(manifest, files.current)
                 : ingest::reconcile_manifest_slice(manifest, files.current);
    if (!complete) {
        changed = forget_unreadable(manifest, files.unfingerprinted, reconciliation);
    }
    changed = changed || !reconciliation.to_ingest.empty() || !reconciliation.added_doc_ids.empty();

    if (!reconciliation.stale_doc_ids.empty()) {
        RZ_TRY(retriever_->delete_by_doc_ids(reconciliation.stale_doc_ids));
    }

    std::set<std::string> paths_to_ingest = std::move(reconciliation.to_ingest);
    paths_to_ingest.insert(files.unfingerprinted.begin(), files.unfingerprinted.end());

    // Repair: a recorded, unchanged file whose documents are missing from the stores is ingested
    // again. A slice looks only at its own files, and not at the ids it is adding now.
    std::vector<const std::pair<const std::string, ingest::Entry>*> unchanged;
    for (const auto& file : manifest.files) {
        if (!paths_to_ingest.contains(file.first) &&
            (complete || files.current.contains(file.first))) {
            unchanged.push_back(&file);
        }
    }
    if (!unchanged.empty()) {
        const DocIdSet stored = RZ_TRY(retriever_->list_doc_ids());
        for (const auto* file : unchanged) {
            const bool missing =
                std::ranges::any_of(file->second.doc_ids, [&](const std::string& id) {
                    return !reconciliation.added_doc_ids.contains(id) && !stored.contains(id);
                });
            if (missing) {
                paths_to_ingest.insert(file->first);
            }
        }
    }

    std::erase_if(documents, [&](const Document& document) {
        const std::optional<std::string> path = doc_source_path(document);
        return path && !paths_to_ingest.contains(*path) &&
               !reconciliation.added_doc_ids.contains(document.id);
    });
    // The manifest is saved only once what it records is stored, so a failed ingestion is
    // repeated by the next run.
    std::size_t count = 0;
    if (!documents.empty()) {
        count = RZ_TRY(ingest_all(std::move(documents), scope));
    }
    if (changed && save_manifest(manifest, manifest_path)) {
        saved_manifest_.keep(manifest_path, std::move(manifest));
    }
    return count;
}

Result<std::size_t> RagCorpusSearcher::prune_sources(std::span<const std::string> kept_paths) {
    const std::filesystem::path manifest_path = default_manifest_path();
    // Only a current manifest records files; an older one is replaced by the next ingestion.
    Manifest manifest = Manifest::load_with_format(manifest_path).manifest;
    const std::set<std::string> kept(kept_paths.begin(), kept_paths.end());
    std::vector<std::string> stale;
    const std::size_t erased = std::erase_if(manifest.files, [&](const auto& file) {
        if (kept.contains(file.first)) {
            return false;
        }
        stale.insert(stale.end(), file.second.doc_ids.begin(), file.second.doc_ids.end());
        return true;
    });
    if (erased == 0) {
        return 0;
    }
    if (!stale.empty()) {
        RZ_TRY(retriever_->delete_by_doc_ids(stale));
    }
    save_manifest(manifest, manifest_path);
    return stale.size();
}

Result<void> RagCorpusSearcher::update_index() {
    Result<void> updated = retriever_->update_index();
    held_databases_.release();
    return updated;
}

}  // namespace razuvod::rag
