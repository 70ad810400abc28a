#pragma once

// The retrieval documents of meeting records: one per summary of a session, the final summary
// first, then the partial ones in the order the session database gives them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/types/document.hpp"
#include "rag/types/reference_pointer.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

// The span a partial summary covers, in session seconds.
struct SummarySpan {
    double global_start = 0.0;
    double global_end = 0.0;
};

// The label, a space and the title when the label is not blank; otherwise the title.
std::string meeting_record_citation_title(std::string_view title,
                                          const std::optional<std::string>& label);

// "# {title}", "## {heading}", "会議日時: {label}" when the label is not blank, and for a partial
// summary "時間範囲: {start}秒 - {end}秒" (whole seconds, at least 0), each followed by an empty
// line, then the summary's plain text trimmed.
std::string meeting_record_document_text(std::string_view title, std::string_view heading,
                                         const std::optional<std::string>& label,
                                         const std::optional<SummarySpan>& span,
                                         std::string_view plain_text);

// Where a document points: the meeting record's section.
razuvod::rag::ReferencePointer meeting_record_reference(std::string_view doc_id,
                                                        std::string_view citation_title,
                                                        std::string_view session_id,
                                                        std::string_view section_id,
                                                        std::string_view heading);

// Whether the session database holds a summary, final or partial: what a meeting record is
// made of.
Result<bool> has_meeting_record_summaries(const std::filesystem::path& data_file_path,
                                          Location where = std::source_location::current());

// The text a meeting record without summaries is refused with.
std::string_view no_meeting_record_summary_text();

// The documents of one session's summaries, read from its session database;
// Error::DisplayToUser when it holds no summary a document is made of.
Result<std::vector<razuvod::rag::Document>> load_meeting_record_documents(
    std::string_view session_id, std::string_view title, const std::optional<std::string>& label,
    const std::filesystem::path& data_file_path, std::int64_t source_id,
    Location where = std::source_location::current());

// The documents of the sessions not yet indexed, and those sessions' ids.
struct CollectionDocuments {
    std::vector<razuvod::rag::Document> documents{};
    std::vector<std::string> covered_session_ids{};
};

// Every entry's documents, in order, skipping the sessions already indexed and those without a
// readable session database; a session that fails to load is skipped with a warning.
CollectionDocuments load_meeting_record_collection_documents(
    const std::vector<engine::TranscriptHistoryEntry>& entries,
    const std::set<std::string>& indexed_session_ids, std::int64_t source_id);

}  // namespace razuvod::app::rag_chat::sources::meeting_record
