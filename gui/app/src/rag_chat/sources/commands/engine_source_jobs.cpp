/*
 * Hands source jobs on to the folder and meeting-record code and runs corpus removals while the
 * searcher is let go. The spawn methods pass the app, the database and the job along and report no
 * outcome to their caller. Removal differs: it runs on the calling thread and is finished on
 * return.
 */
#include "rag_chat/sources/commands/engine_source_jobs.hpp"

#include <string>
#include <utility>

#include "log/log.hpp"
#include "rag/rag_loop_sender.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_chat/sources/commands/log_target.hpp"
#include "rag_chat/sources/folder/folder_ingest.hpp"
#include "rag_chat/sources/meeting_record/jobs.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "runtime/spawn.hpp"
#include "utf8/path_text.hpp"

namespace razuvod::app::rag_chat::sources {
namespace {

using utf8::path_text;

}  // namespace

void EngineSourceJobs::spawn_folder_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                           std::int64_t source_id, std::filesystem::path root) {
    folder::spawn_ingest(app, db, source_id, path_text(root));
}

void EngineSourceJobs::spawn_folder_reindex(const AppHandle& app, const rag::RagChatDb& db,
                                            std::int64_t source_id, std::filesystem::path root) {
    // Never waited for: the job waits for the searcher lock and may run for long.
    (void)rt::spawn("rag-reindex", [app, db, source_id, root = path_text(root)] {
        folder::spawn_reindex_folder_ingest(app, db, source_id, root);
    });
}

void EngineSourceJobs::spawn_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                                   MeetingRecordJob job) {
    meeting_record::spawn_meeting_record_ingest(app, db, std::move(job));
}

void EngineSourceJobs::spawn_meeting_record_collection_ingest(const AppHandle& app,
                                                              const rag::RagChatDb& db,
                                                              CollectionJob job) {
    meeting_record::spawn_meeting_record_collection_ingest(app, db, std::move(job));
}

void EngineSourceJobs::with_searcher_released(const std::function<void()>& removal) {
    // Stays locked through the removal, so nobody honouring the lock can ensure a searcher on the
    // corpus between the reset and the deletion.
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    // Without an engine there is no loop to reset, and the removal goes ahead without a warning.
    if (rag::copy_rag_loop_sender()) {
        // A failed reset is only logged; the removal below still runs, so `removal` must cope with
        // a searcher that has not been dropped.
        if (auto reset = reset_rag_searcher(); !reset) {
            RZ_WARN(SOURCE_COMMANDS_LOG_TARGET, log::Fields{{"error", reset.error().to_string()}},
                    "Failed to reset RAG searcher before removing a corpus");
        }
    }
    removal();
}

}  // namespace razuvod::app::rag_chat::sources
