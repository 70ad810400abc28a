/*
 * Turns a folder source into a searchable corpus, either by adding to the existing corpus or by
 * deleting it and building anew. Both jobs take one FolderJob through the same path: list the
 * candidate files, take the RAG operation lock, make the corpus ready for the root, load and
 * ingest in batches, prune what the folder no longer holds, then update the index. Steps return a
 * Result and the first failure ends the run, so finish is the one place where success and failure
 * are stored and announced. The lock is taken after listing and held until the run returns.
 */
#include "rag_chat/sources/folder/folder_ingest.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/event_loop/rag/rag_event.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/folder_batches.hpp"
#include "rag/ingest/source/dir_with_exts_source.hpp"
#include "rag_chat/blocking_step.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_chat/sources/ingest_progress.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::rag_chat::sources::folder {
namespace {

namespace fs = std::filesystem;
using razuvod::rag::Document;
using razuvod::rag::ingest::DirCandidate;
using razuvod::rag::ingest::DirWithExtsSource;
using razuvod::rag::ingest::IngestLoadReport;

// What one job works on.
struct FolderJob {
    AppHandle app;
    rag::RagChatDb db;
    std::int64_t source_id;
    std::string root;

    // Built anew on each call: the job keeps no counts of its own, and the caller passes them to
    // each emit.
    rag::FolderProgress progress() const { return {app, source_id, root}; }
};

// Ingest and reindex both take their source from here, so the two jobs agree on which file types
// belong to the corpus and how DOCX tables are read.
DirWithExtsSource folder_document_source(const FolderJob& job) {
    return DirWithExtsSource{.source_id = job.source_id,
                             .root = job.root,
                             .exts = {"txt", "md", "pdf", "docx"},
                             .docx_tables = rag::FOLDER_DOCX_TABLES};
}

// A folder that is gone fails the job rather than reading as empty.
Result<std::vector<DirCandidate>> list_folder_candidates(const DirWithExtsSource& source) {
    // Checked before listing because an empty list makes run_ingest prune every recorded file; a
    // missing folder has to end as an error, not as that list.
    RZ_TRY(with_context(require_source_folder(source.root), [] { return "RAG ingest enumerate"; }));
    return with_context(source.list_candidates(), [] { return "RAG ingest enumerate"; });
}

// The batches with their report accumulated and written as due, then the loop told which files
// the folder still holds: pruning once, after the last batch, keeps every earlier batch's files.
// The vector index is brought up to date once, at the end, over what searches will see.
Result<void> ingest_folder_batches(const FolderJob& job, const DirWithExtsSource& source,
                                   const std::vector<DirCandidate>& candidates,
                                   std::size_t batch_size) {
    IngestLoadReport report{.total_files = candidates.size()};
    // Borrows report, source and job by reference, so it must not be called after this function
    // returns. The report grows across calls: each due write holds the totals of all batches
    // loaded so far, not of the latest one.
    const rag::LoadBatch load = [&](const std::vector<DirCandidate>& batch, std::size_t index,
                                    std::size_t count) -> Result<std::vector<Document>> {
        auto loaded = RZ_TRY(with_context(source.load_documents_for_candidates_with_report(batch),
                                          [] { return "RAG ingest load"; }));
        report.merge(std::move(loaded.report));
        // Set again after the merge so that the written total stays the whole folder's file count,
        // whatever the batch's own report carried.
        report.total_files = candidates.size();
        write_ingest_report_if_due(job.root, report, index, count);
        return std::move(loaded.documents);
    };
    const rag::CopyRagSender copy_sender = [] { return rag_loop_sender(); };
    std::vector<std::string> kept_paths =
        RZ_TRY(rag::ingest_in_batches(job.progress(), candidates, batch_size, load, copy_sender));
    // Reached only when every batch went through. A failed batch returns above, before pruning, so
    // files are never dropped on the strength of an incomplete kept_paths.
    const engine::RagEventSender sender = RZ_TRY(copy_sender());
    RZ_TRY(engine::prune_sources(sender, std::move(kept_paths)));
    return engine::update_index(sender);
}

// A folder emptied since its last job: its corpus forgets every file it recorded. A folder
// that never had a corpus gets none.
Result<void> prune_emptied_folder(const FolderJob& job) {
    std::error_code code;
    // A lookup error also yields false here, so a corpus folder that cannot be examined is left
    // alone and the job still succeeds.
    if (!fs::exists(razuvod::rag::corpus::corpus_folder(job.root), code)) {
        return {};
    }
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    RZ_TRY(ensure_for_source_root(job.root));
    const engine::RagEventSender sender = RZ_TRY(rag_loop_sender());
    // The empty list means that no file is kept.
    return engine::prune_sources(sender, {});
}

Result<std::uint64_t> run_ingest(const FolderJob& job) {
    const DirWithExtsSource source = folder_document_source(job);
    job.progress().emit(0, 0, RagIngestPhase::Enumerating);
    const std::vector<DirCandidate> candidates = RZ_TRY(list_folder_candidates(source));
    // Handled before this function takes the lock, because prune_emptied_folder takes it itself.
    if (candidates.empty()) {
        RZ_TRY(prune_emptied_folder(job));
        return 0;
    }
    job.progress().emit(candidates.size(), 0, RagIngestPhase::Extracting);
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    RZ_TRY(ensure_for_source_root(job.root));
    RZ_TRY(ingest_folder_batches(job, source, candidates, INGEST_BATCH_FILES));
    return candidates.size();
}

// Removes the root's corpus folder with everything in it; nothing when it cannot be looked up.
Result<void> delete_corpus_folder(const fs::path& root) {
    return run_blocking_step(
        [folder = razuvod::rag::corpus::corpus_folder(root)]() -> Result<void> {
            // Asked for the error code alone. Neither symlink_status nor remove_all follows a link
            // at this path, so a linked corpus folder loses the link and not its target.
            std::error_code code;
            (void)fs::symlink_status(folder, code);
            if (code) {
                return {};
            }
            fs::remove_all(folder, code);
            if (code) {
                return std::unexpected(to_error_stack(
                    IoError(code, "cannot remove the corpus folder " + folder.string())));
            }
            return {};
        },
        "FS task join failed");
}

Result<std::uint64_t> run_reindex(const FolderJob& job) {
    const DirWithExtsSource source = folder_document_source(job);
    job.progress().emit(0, 0, RagIngestPhase::Enumerating);
    // Listed before anything is destroyed: a missing or unreadable folder fails the job here with
    // the old corpus still in place.
    const std::vector<DirCandidate> candidates = RZ_TRY(list_folder_candidates(source));
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    // The order matters: the searcher is reset before the files under it are deleted, and
    // ensure_for_source_root runs only after the deletion so that it sets up a new corpus, not the
    // old one.
    RZ_TRY(reset_rag_searcher());
    RZ_TRY(delete_corpus_folder(job.root));
    RZ_TRY(ensure_for_source_root(job.root));
    // An empty folder skips the batches but still gets a new corpus marked current, and the job
    // ends with a count of 0.
    if (!candidates.empty()) {
        job.progress().emit(candidates.size(), 0, RagIngestPhase::Extracting);
        RZ_TRY(ingest_folder_batches(job, source, candidates, REINDEX_BATCH_FILES));
    }
    // Marked last, so a reindex that fails partway never carries the current-layout mark.
    RZ_TRY(razuvod::rag::corpus::mark_corpus_layout_current(job.root));
    return candidates.size();
}

void finish(const FolderJob& job, Result<std::uint64_t> result) {
    finish_source_ingest(job.app, job.db, job.source_id, job.root, std::move(result));
}

}  // namespace

void spawn_ingest(AppHandle app, rag::RagChatDb db, std::int64_t source_id, std::string root) {
    // The task takes the job over by move and refers to nothing in this frame, which may be gone
    // before the task runs.
    FolderJob job{std::move(app), std::move(db), source_id, std::move(root)};
    (void)rt::spawn("rag-ingest", [job = std::move(job)] {
        mark_source_indexing(job.db, job.source_id);
        finish(job, run_ingest(job));
    });
}

void spawn_reindex_folder_ingest(AppHandle app, rag::RagChatDb db, std::int64_t source_id,
                                 std::string root) {
    const FolderJob job{std::move(app), std::move(db), source_id, std::move(root)};
    // Nothing is spawned here: the call returns only after finish has stored and announced the
    // outcome.
    mark_source_indexing(job.db, job.source_id);
    finish(job, run_reindex(job));
}

}  // namespace razuvod::app::rag_chat::sources::folder
