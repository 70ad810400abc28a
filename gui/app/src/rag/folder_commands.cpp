/*
 * Runs folder ingestion, layout preparation, searcher set-up and retrieval, turning each Result
 * into a command's answer through process_result_async. rag_ensure, rag_retrieve and the sending
 * part of ingest_dir hold the guard from lock_rag_op, so none of them uses the loop's searcher
 * while another is midway. The guard is taken before rag_sender, which briefly locks the engine
 * slot; keep that order. rag_ingest_dir does not choose a searcher itself, so rag_ensure has to
 * have run for the wanted folder.
 */
#include "rag/folder_commands.hpp"

#include <optional>
#include <source_location>
#include <utility>
#include <vector>

#include "error/engine_error.hpp"
#include "error/process_result.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/prepare_corpus.hpp"
#include "rag/folder_batches.hpp"
#include "rag/ingest/source/dir_with_exts_source.hpp"
#include "rag/rag_loop_sender.hpp"
#include "rag_lock/rag_op_mutex.hpp"

namespace razuvod::app::commands::bodies {
namespace {

namespace corpus = razuvod::rag::corpus;
using razuvod::rag::Document;
using razuvod::rag::ingest::DirCandidate;
using razuvod::rag::ingest::DirWithExtsSource;

// Files per load batch.
constexpr std::size_t INGEST_DIR_BATCH_FILES = 20;

// The loop's sender; the engine's EngineNotInitialized while the slot is empty.
Result<engine::RagEventSender> rag_sender(Location where = std::source_location::current()) {
    return rag::rag_loop_sender_or(engine::EngineError::engine_not_initialized(), where);
}

Result<std::size_t> ingest_dir(Text root, List<Text> exts, AppHandle app) {
    const DirWithExtsSource source{.source_id = std::nullopt,
                                   .root = root,
                                   .exts = std::move(exts),
                                   .docx_tables = rag::FOLDER_DOCX_TABLES};
    // `root` is copied rather than moved, because mark_corpus_layout_current needs it at the end.
    const rag::FolderProgress progress{std::move(app), std::nullopt, root};
    progress.emit(0, 0, rag::RagIngestPhase::Enumerating);
    const std::vector<DirCandidate> candidates = RZ_TRY(source.list_candidates());
    // A folder with no matching files succeeds even without an engine, as this returns before the
    // lock and the first request for a sender.
    if (candidates.empty()) {
        return 0;
    }
    progress.emit(candidates.size(), 0, rag::RagIngestPhase::Extracting);
    // Listing runs unlocked. From here the guard lasts through the index update and the layout
    // mark, so no other guarded command works on a half-ingested folder.
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    const rag::LoadBatch load = [&](const std::vector<DirCandidate>& batch, std::size_t /*index*/,
                                    std::size_t /*count*/) -> Result<std::vector<Document>> {
        return source.load_documents_for_candidates(batch);
    };
    RZ_TRY(rag::ingest_in_batches(progress, candidates, INGEST_DIR_BATCH_FILES, load,
                                  [] { return rag_sender(); }));
    // One update follows all the batches; an error in any batch returns earlier and skips both
    // this and the layout mark.
    RZ_TRY(engine::update_index(RZ_TRY(rag_sender())));
    RZ_TRY(corpus::mark_corpus_layout_current(root));
    // Counts the files listed, not the documents loaded from them.
    return candidates.size();
}

}  // namespace

CommandResult<RagConfig> rag_prepare_layout(Text root, bool persistent) {
    return process_result_async(
        [&] { return corpus::prepare_corpus_layout_with_store(root, std::nullopt, persistent); });
}

CommandResult<Unit> rag_ensure(Text root, bool persistent) {
    return process_result_async([&]() -> Result<Unit> {
        // Held across both steps, so that the prepared configuration is still the one in force
        // when the searcher is matched to it.
        const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
        const RagConfig config =
            RZ_TRY(corpus::prepare_corpus_layout_with_store(root, std::nullopt, persistent));
        const engine::RagEventSender sender = RZ_TRY(rag_sender());
        RZ_TRY(engine::ensure(sender, config));
        return Unit{};
    });
}

CommandResult<Usize> rag_ingest_dir(Text root, List<Text> exts, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Usize> {
        return Usize{RZ_TRY(ingest_dir(std::move(root), std::move(exts), std::move(app_handle)))};
    });
}

CommandResult<List<FrontendHit>> rag_retrieve(Text query, Usize top_k) {
    return process_result_async([&]() -> Result<List<FrontendHit>> {
        const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
        const engine::RagEventSender sender = RZ_TRY(rag_sender());
        std::vector<razuvod::rag::Hit> hits = RZ_TRY(engine::retrieve(sender, query, top_k));
        List<FrontendHit> mapped;
        mapped.reserve(hits.size());
        for (razuvod::rag::Hit& hit : hits) {
            mapped.push_back(rag::map_hit(std::move(hit)));
        }
        return mapped;
    });
}

}  // namespace razuvod::app::commands::bodies
