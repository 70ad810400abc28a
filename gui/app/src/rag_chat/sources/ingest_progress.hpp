#pragma once

// The steps every ingest job of a chat source shares: its progress events, the source's
// stored status, and the ingest report written every few batches.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "events/ingest_progress_event.hpp"
#include "rag/folder_batches.hpp"
#include "rag/ingest/source/ingest_report.hpp"
#include "rag/rag_chat_db.hpp"

namespace razuvod::app::rag_chat::sources {

using rag::RagIngestPhase;
using rag::RagIngestProgressEvent;

// The report is written after every tenth batch and after the last.
inline constexpr std::size_t INGEST_REPORT_EVERY_BATCHES = 10;

// Emits "rag-ingest-progress-event"; a failed emission is dropped.
using rag::emit_ingest_progress;

// The text forms of a failure and of the failures beneath it, one a line: what the page shows as
// a source's reason, without the debug form's call sites.
std::string failure_reason(const ErrorStack& failure);

// Sets the source's status to "indexing". Every failure is ignored: the job goes on.
void mark_source_indexing(const rag::RagChatDb& db, std::int64_t source_id);

// Writes the accumulated report when batch `batch_index` (from 0) is a tenth one or the last of
// `batch_count`. A failed write is logged and otherwise ignored.
void write_ingest_report_if_due(const std::filesystem::path& root,
                                const razuvod::rag::ingest::IngestLoadReport& report,
                                std::size_t batch_index, std::size_t batch_count);

// Ends a job: logs a failure, stores "ready" (with `root` as the source's path) or "error" with
// the failure's text as the source's reason, and emits the final event: done with the job's
// count, or failed with 0/0. A status that cannot be stored turns the event into failed and
// leaves the row as it was. Never fails.
void finish_source_ingest(const AppHandle& app, const rag::RagChatDb& db, std::int64_t source_id,
                          const std::string& root, Result<std::uint64_t> result);

}  // namespace razuvod::app::rag_chat::sources
