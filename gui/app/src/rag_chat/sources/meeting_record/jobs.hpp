#pragma once

// The ingestions of meeting-record sources: one session's minutes into a fresh corpus, and the
// collection's sessions not yet in its corpus (from an empty corpus and state with a reset).

#include "commands/app_handle.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/sources/commands/source_jobs.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

// Starts the job as a detached task.
void spawn_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                 MeetingRecordJob job);
void spawn_meeting_record_collection_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                            CollectionJob job);

// The jobs themselves, run on the caller's task: the source goes "indexing", then "ready"
// (its path the root) or "error", with progress events all the way.
void run_meeting_record_ingest(const AppHandle& app, const rag::RagChatDb& db,
                               const MeetingRecordJob& job);
void run_meeting_record_collection_ingest(const AppHandle& app, const rag::RagChatDb& db,
                                          const CollectionJob& job);

}  // namespace razuvod::app::rag_chat::sources::meeting_record
