#pragma once

// The batch loop that every ingestion of a folder shares: candidates loaded a batch at a time,
// their documents handed to the retrieval loop in slices, progress after every batch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "engine/event_loop/rag/rag_event.hpp"
#include "error_stack/result.hpp"
#include "events/ingest_progress_event.hpp"
#include "rag/ingest/docx/docx_extraction.hpp"
#include "rag/ingest/source/dir_candidate.hpp"
#include "rag/types/document.hpp"

namespace razuvod::app::rag {

// The most documents one request to the retrieval loop carries.
inline constexpr std::size_t MAX_DOCUMENTS_PER_REQUEST = 200;

// DOCX tables of 2 to 200 rows become row texts over at most 32 columns, the first row naming
// the columns.
inline constexpr razuvod::rag::ingest::DocxTableConfig FOLDER_DOCX_TABLES{
    .max_rows = 200,
    .max_columns = 32,
    .header_mode = razuvod::rag::ingest::DocxTableHeaderMode::Always};

// Emits "rag-ingest-progress-event"; a failed emission is dropped.
void emit_ingest_progress(const AppHandle& app, const RagIngestProgressEvent& event);

// Where a folder ingestion's progress goes and what its events name.
struct FolderProgress {
    AppHandle app;
    // None for an ingestion that no chat source started.
    std::optional<std::int64_t> source_id;
    std::string root;

    // An event of this ingestion.
    void emit(std::uint64_t total, std::uint64_t done, RagIngestPhase phase) const;
};

// The documents of one batch of candidates; `index` counts from 0 up to `count` - 1.
using LoadBatch = std::function<Result<std::vector<razuvod::rag::Document>>(
    const std::vector<razuvod::rag::ingest::DirCandidate>& batch, std::size_t index,
    std::size_t count)>;
// A fresh copy of the retrieval loop's sender, or the caller's error when there is no engine.
using CopyRagSender = std::function<Result<engine::RagEventSender>()>;

// Checks that there is a loop to send to, then cuts `candidates` in their order into batches
// of `batch_size`, loads each, sends its documents to the loop in slices of at most
// MAX_DOCUMENTS_PER_REQUEST (each on a sender copied for it, each answer awaited) and emits
// "ingesting" with the files done so far. Answers the source paths of the documents sent, each
// once, in the order first sent. The first error ends the loop.
Result<std::vector<std::string>> ingest_in_batches(
    const FolderProgress& progress,
    const std::vector<razuvod::rag::ingest::DirCandidate>& candidates, std::size_t batch_size,
    const LoadBatch& load, const CopyRagSender& copy_sender);

}  // namespace razuvod::app::rag
