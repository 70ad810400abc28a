/*
 * Ingests meeting records into a corpus on disk, either one session or the collection. Both entry
 * points go through run_job, which marks the source, hands a progress reporter to the ingestion
 * and passes its outcome on. The ingestions load documents on the blocking pool, take the RAG
 * operation lock, prepare the corpus, feed the documents to the retrieval loop in slices and then
 * store graph nodes. Markers of success, the collection state and the corpus layout, are written
 * last, so a run that fails earlier does not leave them behind.
 */
#include "rag_chat/sources/meeting_record/jobs.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_chat/sources/ingest_progress.hpp"
#include "rag_chat/sources/meeting_record/collection_state.hpp"
#include "rag_chat/sources/meeting_record/documents.hpp"
#include "rag_chat/sources/meeting_record/meeting_graph_nodes.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"
#include "utf8/path_text.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

namespace fs = std::filesystem;
using utf8::path_text;
using Documents = std::vector<razuvod::rag::Document>;
using rag::RagIngestPhase;

// Meeting records are few but long: they go to the retrieval loop a few at a time.
constexpr std::size_t INGEST_SLICE = 8;

// Runs `work` on the blocking pool; a task that does not complete fails with `context`.
template <class F>
auto on_blocking_pool(std::string_view context, F work) -> std::invoke_result_t<F&> {
    // Two results are nested here: the outer one tells whether the task completed, the inner one
    // is what the work returned. Only the outer gets the context and is unwrapped; the inner goes
    // back unchanged. Since the task is joined before returning, the callers' lambdas can capture
    // locals by reference.
    auto joined = with_context(rt::spawn_blocking(std::move(work)).join(),
                               [context] { return std::string(context); });
    return RZ_TRY(std::move(joined));
}

Result<void> io_result(const std::error_code& error) {
    if (error) {
        return fail(IoError(error));
    }
    return {};
}

// One job's progress events, all for its source and root.
struct Progress {
    // Held by reference, so a Progress must not outlive the handle given to run_job.
    const AppHandle& app;
    std::int64_t source_id;
    std::string root;

    void operator()(std::uint64_t total, std::uint64_t done, RagIngestPhase phase) const {
        emit_ingest_progress(
            app,
            {.total = total, .done = done, .source_id = source_id, .path = root, .phase = phase});
    }
};

// Creates the root and removes its corpus folder (and, for the collection, its state file),
// so that the next ensure builds the corpus from nothing.
Result<void> clear_root(const fs::path& root, bool with_state) {
    std::error_code error;
    fs::create_directories(root, error);
    RZ_TRY(io_result(error));
    // Neither remove_all nor remove reports an error for a path that does not exist, so a first
    // ingestion passes through here as well.
    fs::remove_all(root / ".razuvod_rag", error);
    RZ_TRY(io_result(error));
    if (with_state) {
        fs::remove(root / COLLECTION_STATE_FILE, error);
        RZ_TRY(io_result(error));
    }
    return {};
}

// Hands the documents to the loop in slices, reporting after each, then has the vector index
// brought up to date once.
Result<void> ingest_in_slices(const Documents& documents, const Progress& progress) {
    const engine::RagEventSender sender = RZ_TRY(rag_loop_sender());
    const std::uint64_t total = documents.size();
    // With 20 documents the slices are 0-8, 8-16 and 16-20, and the events report 0, 8, 16 and 20
    // of 20. With no documents the only event is 0 of 0, and the index update still runs.
    progress(total, 0, RagIngestPhase::Ingesting);
    std::uint64_t done = 0;
    for (std::size_t start = 0; start < documents.size(); start += INGEST_SLICE) {
        const std::size_t end = std::min(documents.size(), start + INGEST_SLICE);
        // A failed slice returns at once: later slices are not sent and the index update is not
        // requested, while slices already accepted are not taken back.
        RZ_TRY(engine::ingest(sender,
                              Documents(documents.begin() + static_cast<std::ptrdiff_t>(start),
                                        documents.begin() + static_cast<std::ptrdiff_t>(end))));
        done = std::min<std::uint64_t>(total, done + (end - start));
        progress(total, done, RagIngestPhase::Ingesting);
    }
    return engine::update_index(sender);
}

Result<std::uint64_t> ingest_meeting_record(const MeetingRecordJob& job, const Progress& progress) {
    // Loading comes before the lock and the reset, so a record that cannot be read leaves the
    // existing corpus as it was, and the lock is not held during the load.
    Documents documents = RZ_TRY(on_blocking_pool("MeetingRecord load task join failed", [&] {
        return load_meeting_record_documents(job.session_id, job.entry.title,
                                             job.entry.datetime_label, job.entry.data_file_path,
                                             job.source_id);
    }));
    progress(documents.size(), 0, RagIngestPhase::Extracting);

    // Held until the function returns, covering the reset, the ingestion, the graph nodes and the
    // layout mark as one operation.
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    // The searcher is reset before the corpus folder it may have been using is deleted.
    RZ_TRY(reset_rag_searcher());
    RZ_TRY(on_blocking_pool("MeetingRecord index reset task join failed",
                            [&] { return clear_root(job.root, false); }));
    const razuvod::rag::RagConfig config =
        RZ_TRY(ensure_for_source_root_without_query_augment(job.root));
    RZ_TRY(ingest_in_slices(documents, progress));
    // Graph nodes are an extra: their failures are logged inside the call and do not fail the
    // ingestion.
    persist_meeting_graph_nodes_for_docs(documents, config);
    RZ_TRY(razuvod::rag::corpus::mark_corpus_layout_current(job.root));
    return documents.size();
}

Result<std::uint64_t> ingest_collection(const CollectionJob& job, const Progress& progress) {
    // Optional because the lock is taken at different points: with a reset, before anything is
    // deleted; otherwise only after the documents are loaded.
    std::optional<rag_lock::RagOpGuard> guard;
    if (job.reset) {
        guard.emplace(rag_lock::lock_rag_op());
        RZ_TRY(reset_rag_searcher());
        RZ_TRY(on_blocking_pool("MeetingRecordCollection reset task join failed",
                                [&] { return clear_root(job.root, true); }));
    } else {
        std::error_code error;
        fs::create_directories(job.root, error);
        RZ_TRY(io_result(error));
    }
    // This must follow the reset, which deletes the state file; read earlier, the old session ids
    // would make the load skip sessions whose documents have just been removed.
    MeetingRecordCollectionState state = RZ_TRY(read_meeting_record_collection_state(job.root));
    CollectionDocuments collected = RZ_TRY(on_blocking_pool(
        "MeetingRecordCollection load task join failed",
        [&, indexed = state.indexed_session_ids]() -> Result<CollectionDocuments> {
            return load_meeting_record_collection_documents(job.entries, indexed, job.source_id);
        }));
    progress(collected.documents.size(), 0, RagIngestPhase::Extracting);

    // A reset run already holds the guard, so locking here is only for the incremental run.
    if (!guard) {
        guard.emplace(rag_lock::lock_rag_op());
    }
    const razuvod::rag::RagConfig config =
        RZ_TRY(ensure_for_source_root_without_query_augment(job.root));
    // With nothing new, the ingestion, the index update and the graph store are skipped, but the
    // corpus is still ensured and the state still written.
    if (!collected.documents.empty()) {
        RZ_TRY(ingest_in_slices(collected.documents, progress));
        persist_meeting_graph_nodes_for_docs(collected.documents, config);
    }
    // Ids are recorded only after their documents went in. If ids a and b were indexed and this
    // run covers c, the file then names a, b and c; had the ingestion failed, c would stay
    // unrecorded and be loaded again next time.
    state.indexed_session_ids.insert(collected.covered_session_ids.begin(),
                                     collected.covered_session_ids.end());
    RZ_TRY(write_meeting_record_collection_state(job.root, state));
    // Only after a reset does the whole corpus come from this run; an incremental run adds to
    // documents ingested earlier and leaves the layout mark alone.
    if (job.reset) {
        RZ_TRY(razuvod::rag::corpus::mark_corpus_layout_current(job.root));
    }
    return collected.documents.size();
}

}  // namespace

namespace {

// What every job does around its ingestion: the source goes "indexing" and the first event
// says so; the ingestion's count or error then ends the job. The searcher lock, taken inside
// the ingestion, is released before the status is stored.
template <class Ingest>
void run_job(const AppHandle& app, const rag::RagChatDb& db, std::int64_t source_id,
             const fs::path& root, Ingest ingest) {
    const Progress progress{app, source_id, path_text(root)};
    mark_source_indexing(db, source_id);
    progress(0, 0, RagIngestPhase::Enumerating);
    // The result is kept whole instead of being unwrapped with an early return, because an error
    // must also reach finish_source_ingest; otherwise the source would stay "indexing".
    Result<std::uint64_t> result = ingest(progress);
    finish_source_ingest(app, db, source_id, progress.root, std::move(result));
}

}  // namespace

void run_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                               const MeetingRecordJob& job) {
    run_job(app, db, job.source_id, job.root,
            [&](const Progress& progress) { return ingest_meeting_record(job, progress); });
}

void run_meeting_record_collection_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                          const CollectionJob& job) {
    run_job(app, db, job.source_id, job.root,
            [&](const Progress& progress) { return ingest_collection(job, progress); });
}

// The task can outlive this call, so the handle and the database are copied into it and the job is
// moved; capturing the references would leave them dangling.
void spawn_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                 MeetingRecordJob job) {
    // Never waited for: the job reports through the source's status and the progress events.
    rt::spawn("MeetingRecordJob",
              [app, db, job = std::move(job)] { run_meeting_record_ingest(app, db, job); });
}

void spawn_meeting_record_collection_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                            CollectionJob job) {
    rt::spawn("CollectionJob", [app, db, job = std::move(job)] {
        run_meeting_record_collection_ingest(app, db, job);
    });
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
