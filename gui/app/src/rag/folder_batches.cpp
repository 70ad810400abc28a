/*
 * Feeds a folder's candidates to the retrieval loop batch by batch. ingest_in_batches calls the
 * caller's load for each batch, notes the source paths of the returned documents, then moves the
 * documents into send_in_slices, which passes them to engine::ingest in capped requests. Progress
 * goes out once a batch's last slice is answered. The first failing sender, load or ingest call
 * returns its error, and slices sent before it are not taken back here.
 */
#include "rag/folder_batches.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "events/ui_event.hpp"
#include "rag/types/document_references.hpp"

namespace razuvod::app::rag {
namespace {

using razuvod::rag::Document;

// Sends `documents` in slices, each on its own copy of the sender.
Result<void> send_in_slices(std::vector<Document> documents, const CopyRagSender& copy_sender) {
    // With 450 documents the slices are 0 to 200, 200 to 400 and 400 to 450; an empty list sends
    // nothing.
    for (std::size_t start = 0; start < documents.size(); start += MAX_DOCUMENTS_PER_REQUEST) {
        const std::size_t end = std::min(documents.size(), start + MAX_DOCUMENTS_PER_REQUEST);
        // Slices never overlap, so each document is moved out once.
        std::vector<Document> slice(std::make_move_iterator(documents.begin() + start),
                                    std::make_move_iterator(documents.begin() + end));
        const engine::RagEventSender sender = RZ_TRY(copy_sender());
        RZ_TRY(engine::ingest(sender, std::move(slice)));
    }
    return {};
}

}  // namespace

void emit_ingest_progress(const AppHandle& app, const RagIngestProgressEvent& event) {
    (void)events::emit(app, event);
}

void FolderProgress::emit(std::uint64_t total, std::uint64_t done, RagIngestPhase phase) const {
    emit_ingest_progress(app, RagIngestProgressEvent{
                                  .total = total,
                                  .done = done,
                                  .source_id = source_id,
                                  .path = root,
                                  .phase = phase,
                              });
}

Result<std::vector<std::string>> ingest_in_batches(
    const FolderProgress& progress,
    const std::vector<razuvod::rag::ingest::DirCandidate>& candidates, std::size_t batch_size,
    const LoadBatch& load, const CopyRagSender& copy_sender) {
    // The copy is thrown away: this call makes a missing loop fail before any file is loaded, even
    // when there are no candidates.
    RZ_TRY(copy_sender());
    const std::size_t total = candidates.size();
    // Rounds up, so 45 candidates at 20 a batch make 3 batches, the last of 5. `batch_size` must
    // not be 0.
    const std::size_t batch_count = (total + batch_size - 1) / batch_size;
    std::vector<std::string> sent_paths;
    std::set<std::string> seen_paths;
    std::size_t done = 0;
    for (std::size_t index = 0; index < batch_count; ++index) {
        const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(index * batch_size);
        const auto last = candidates.begin() +
                          static_cast<std::ptrdiff_t>(std::min(total, (index + 1) * batch_size));
        const std::vector<razuvod::rag::ingest::DirCandidate> batch(first, last);
        std::vector<Document> documents = RZ_TRY(load(batch, index, batch_count));
        // Paths have to be read here, since the send below moves the documents away.
        for (const Document& document : documents) {
            std::optional<std::string> path = razuvod::rag::doc_source_path(document);
            if (path && seen_paths.insert(*path).second) {
                sent_paths.push_back(std::move(*path));
            }
        }
        RZ_TRY(send_in_slices(std::move(documents), copy_sender));
        done = std::min(total, done + batch.size());
        progress.emit(total, done, RagIngestPhase::Ingesting);
    }
    return sent_paths;
}

}  // namespace razuvod::app::rag
