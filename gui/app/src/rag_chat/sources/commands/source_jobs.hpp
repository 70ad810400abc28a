#pragma once

// What the source commands start or wait for beyond the chat database: the background
// ingestions of sources, and the retrieval loop letting go of a corpus before it is removed.
// Registered as a managed value at set-up; a test gives one that records its calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/sources/meeting_record/history.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"

namespace razuvod::app::rag_chat::sources {

// One meeting record's ingestion into its corpus root.
struct MeetingRecordJob {
    std::int64_t source_id = 0;
    std::filesystem::path root{};
    std::string session_id{};
    meeting_record::MeetingRecordHistoryEntry entry{};
};

// The collection's ingestion of every history entry it does not hold yet; with `reset` from an
// empty corpus and state.
struct CollectionJob {
    std::int64_t source_id = 0;
    std::filesystem::path root{};
    std::vector<engine::TranscriptHistoryEntry> entries{};
    bool reset = false;
};

class SourceJobs {
  public:
    virtual ~SourceJobs() = default;

    // Each starts its job as a detached task and returns at once; the job reports through the
    // source's status and the progress events.
    virtual void spawn_folder_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                     std::int64_t source_id, std::filesystem::path root) = 0;
    virtual void spawn_folder_reindex(const AppHandle& app, const rag::RagChatDb& db,
                                      std::int64_t source_id, std::filesystem::path root) = 0;
    virtual void spawn_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                             MeetingRecordJob job) = 0;
    virtual void spawn_meeting_record_collection_ingest(const AppHandle& app,
                                                        const rag::RagChatDb& db,
                                                        CollectionJob job) = 0;

    // Runs `removal` while no search or ingestion can use a corpus, after the retrieval loop
    // dropped its searcher, so that it holds nothing of the files removed.
    virtual void with_searcher_released(const std::function<void()>& removal) = 0;
};

// The registered jobs; Error::NotInitialized when none is.
Result<SourceJobs*> source_jobs(const AppHandle& app,
                                Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::sources
