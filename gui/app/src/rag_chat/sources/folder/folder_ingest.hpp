#pragma once

// The background jobs that turn a folder source into its corpus: the first ingest and the
// reindex that throws the corpus away and builds it again.

#include <cstdint>
#include <string>

#include "commands/app_handle.hpp"
#include "rag/rag_chat_db.hpp"

namespace razuvod::app::rag_chat::sources::folder {

// Files per load batch.
inline constexpr std::size_t INGEST_BATCH_FILES = 20;
inline constexpr std::size_t REINDEX_BATCH_FILES = 50;

// Starts the ingest job of the folder source `source_id` over `root` (its stored path) as a
// detached task and returns at once. The job marks the source indexing, ingests the folder's
// text, Markdown, PDF and DOCX files under RAG_OP_MUTEX and ends in "ready" or "error", its
// progress reported through "rag-ingest-progress-event".
void spawn_ingest(AppHandle app, rag::RagChatDb db, std::int64_t source_id, std::string root);

// The reindex job itself, run on the caller's task: as the ingest job, but the loop's searcher
// is reset and the corpus folder deleted and built anew first.
void spawn_reindex_folder_ingest(AppHandle app, rag::RagChatDb db, std::int64_t source_id,
                                 std::string root);

}  // namespace razuvod::app::rag_chat::sources::folder
