#pragma once

#include "rag_chat/sources/commands/source_jobs.hpp"

namespace razuvod::app::rag_chat::sources {

// The source jobs of the running application: the folder and meeting-record ingestions over
// the engine's retrieval loop, and removals under RAG_OP_MUTEX after the loop's searcher was
// reset (when there is an engine).
class EngineSourceJobs final : public SourceJobs {
  public:
    void spawn_folder_ingest(const AppHandle& app, const rag::RagChatDb& db,
                             std::int64_t source_id, std::filesystem::path root) override;
    void spawn_folder_reindex(const AppHandle& app, const rag::RagChatDb& db,
                              std::int64_t source_id, std::filesystem::path root) override;
    void spawn_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                     MeetingRecordJob job) override;
    void spawn_meeting_record_collection_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                                CollectionJob job) override;
    void with_searcher_released(const std::function<void()>& removal) override;
};

}  // namespace razuvod::app::rag_chat::sources
