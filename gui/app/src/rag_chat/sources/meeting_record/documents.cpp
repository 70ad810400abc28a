/*
 * Turns the summaries in a session's database into retrieval documents, each with its text, a
 * stable id and metadata that leads a search hit back to its session and section. For one session,
 * load_meeting_record_documents reads the summaries, picks one final summary and passes it and the
 * partial ones to build_document. The collection loader repeats this over the history entries,
 * skipping a session that fails where the single loader returns the error. It also reports which
 * sessions it covered, so a caller can record them as indexed.
 */
#include "rag_chat/sources/meeting_record/documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "error/error.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "rag_chat/sources/meeting_record/history.hpp"
#include "rag_chat/sources/meeting_record/log_target.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

constexpr std::string_view NO_SUMMARY =
    "この文字起こし履歴には議事録がありません。先に議事録を生成してください。";

// An absent label, an empty one and one of white space alone all count as blank.
bool is_blank(const std::optional<std::string>& label) {
    return !label || utf8::trim_white_space(*label).empty();
}

// Whole milliseconds of a time in seconds, halves away from zero; 0 unless finite and above 0.
std::uint64_t milliseconds(double seconds) {
    // NaN and infinity are turned away because llround has no defined result for them, and
    // negative times because the cast to unsigned would wrap. A time of 1.2346 becomes 1234.6 and
    // then 1235.
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::llround(seconds * 1000.0));
}

// What one summary's document is made of besides the session's own facts.
struct SummaryDocument {
    std::string kind;  // "final" or "partial"
    std::string heading;
    // Empty for a final summary, which leaves out the time line in the text and the span and
    // provenance in the metadata.
    std::optional<SummarySpan> span;
};

// The one place where final and partial summaries part ways; later steps look only at the returned
// shape. A partial summary with id 3 gets the heading "分割要約 3" and its own start and end.
SummaryDocument describe(const engine::TranscriptSummaryV1& summary) {
    if (summary.is_final) {
        return {"final", "最終議事録", std::nullopt};
    }
    return {"partial", fmt::format("分割要約 {}", summary.id),
            SummarySpan{summary.global_start, summary.global_end}};
}

// The facts every document of one session shares.
struct Session {
    std::string_view session_id;
    std::string_view title;
    const std::optional<std::string>& label;
    std::int64_t source_id;
};

Result<razuvod::rag::Document> build_document(const Session& session,
                                              const engine::TranscriptSummaryV1& summary) {
    const SummaryDocument shape = describe(summary);
    // The kind is part of the id so that a final and a partial summary with the same number stay
    // apart. Session "s1" with partial summary 3 gives the document id "s1:partial:3" and the
    // section id "partial:3".
    const std::string doc_id = fmt::format("{}:{}:{}", session.session_id, shape.kind, summary.id);
    const std::string section_id = fmt::format("{}:{}", shape.kind, summary.id);
    const std::string citation = meeting_record_citation_title(session.title, session.label);

    json::Tree metadata = json::Tree::object();
    metadata["source_type"] = "meetingRecord";
    metadata["source_id"] = session.source_id;
    metadata["source_ref"] = json::string_value(session.session_id);
    // Only an absent label becomes null. A blank one is stored as it is, though the citation title
    // and the text leave it out.
    metadata["meeting_datetime"] =
        session.label ? json::string_value(*session.label) : json::Tree(nullptr);
    metadata["summary_id"] = summary.id;
    metadata["summary_kind"] = shape.kind;
    metadata["modality"] = "meetingRecord";
    metadata["reference"] = json::written_tree(
        meeting_record_reference(doc_id, citation, session.session_id, section_id, shape.heading));
    if (shape.span) {
        metadata["global_start"] = json::number_value(shape.span->global_start);
        metadata["global_end"] = json::number_value(shape.span->global_end);
        json::Tree provenance = json::Tree::array();
        // A time range is given only when it has a length. For an empty or reversed span, or one
        // with a NaN end, provenance stays an empty array, while global_start and global_end are
        // still recorded.
        if (shape.span->global_start < shape.span->global_end) {
            provenance.push_back(json::written_tree(razuvod::rag::ReferencePointer{
                .source =
                    razuvod::rag::source::Transcript{
                        .transcript_id = std::string(session.session_id), .title = citation},
                .locator = razuvod::rag::locator::TimeRange{
                    .start_ms = milliseconds(shape.span->global_start),
                    .end_ms = milliseconds(shape.span->global_end)}}));
        }
        metadata["provenance"] = std::move(provenance);
    }
    // A summary whose text cannot be read fails the build, and with it the load of the whole
    // session.
    const std::string plain = RZ_TRY(summary.get_plain_text());
    return razuvod::rag::Document{
        .id = doc_id,
        .text = meeting_record_document_text(session.title, shape.heading, session.label,
                                             shape.span, plain),
        .metadata = razuvod::rag::DocumentMetadata(std::move(metadata))};
}

}  // namespace

std::string meeting_record_citation_title(std::string_view title,
                                          const std::optional<std::string>& label) {
    if (is_blank(label)) {
        return std::string(title);
    }
    return fmt::format("{} {}", *label, title);
}

// The heading and the label are put into the text itself, so a search can match them as well as
// the summary's own words.
std::string meeting_record_document_text(std::string_view title, std::string_view heading,
                                         const std::optional<std::string>& label,
                                         const std::optional<SummarySpan>& span,
                                         std::string_view plain_text) {
    std::string text = fmt::format("# {}\n\n## {}\n\n", title, heading);
    if (!is_blank(label)) {
        text += fmt::format("会議日時: {}\n\n", *label);
    }
    if (span) {
        // Each end is raised to 0 and then rounded: a span from -0.4 to 61.7 reads "0秒 - 62秒".
        text += fmt::format("時間範囲: {:.0f}秒 - {:.0f}秒\n\n", std::max(span->global_start, 0.0),
                            std::max(span->global_end, 0.0));
    }
    text += utf8::trim_white_space(plain_text);
    return text;
}

// The document id serves as the meeting record's id and the session id as its transcript's id, so
// the pointer names both the summary's document and the recording it came from.
razuvod::rag::ReferencePointer meeting_record_reference(std::string_view doc_id,
                                                        std::string_view citation_title,
                                                        std::string_view session_id,
                                                        std::string_view section_id,
                                                        std::string_view heading) {
    return razuvod::rag::ReferencePointer{
        .source = razuvod::rag::source::MeetingRecord{.meeting_record_id = std::string(doc_id),
                                                      .transcript_id = std::string(session_id),
                                                      .title = std::string(citation_title)},
        .locator = razuvod::rag::locator::MeetingRecordSection{
            .section_id = std::string(section_id), .heading = std::string(heading)}};
}

Result<bool> has_meeting_record_summaries(const std::filesystem::path& data_file_path,
                                          Location where) {
    engine::TranscriptInstance instance =
        RZ_TRY_AT(where, engine::TranscriptInstance::create(data_file_path));
    // Any summary counts, with no look at its text, so a true answer does not promise that
    // load_meeting_record_documents will succeed.
    return !RZ_TRY_AT(where, instance.get_all_transcript_summaries()).empty();
}

std::string_view no_meeting_record_summary_text() {
    return NO_SUMMARY;
}

Result<std::vector<razuvod::rag::Document>> load_meeting_record_documents(
    std::string_view session_id, std::string_view title, const std::optional<std::string>& label,
    const std::filesystem::path& data_file_path, std::int64_t source_id, Location where) {
    engine::TranscriptInstance instance =
        RZ_TRY_AT(where, engine::TranscriptInstance::create(data_file_path));
    const std::vector<engine::TranscriptSummaryV1> summaries =
        RZ_TRY_AT(where, instance.get_all_transcript_summaries());
    const Session session{session_id, title, label, source_id};

    std::vector<razuvod::rag::Document> documents;
    // Points into summaries, which is const and outlives every use of the pointer.
    const engine::TranscriptSummaryV1* final_summary = nullptr;
    for (const auto& summary : summaries) {
        // The final summary with the highest id wins and the other final ones yield no document.
        // Final ids 2, 5 and 4 leave 5, wherever it stands in the list.
        if (summary.is_final && (final_summary == nullptr || summary.id > final_summary->id)) {
            final_summary = &summary;
        }
    }
    if (final_summary != nullptr) {
        documents.push_back(RZ_TRY_AT(where, build_document(session, *final_summary)));
    }
    for (const auto& summary : summaries) {
        if (!summary.is_final) {
            documents.push_back(RZ_TRY_AT(where, build_document(session, summary)));
        }
    }
    // Each partial summary and the chosen final one add a document or return an error above, so
    // this is empty only when the session has no summaries at all.
    if (documents.empty()) {
        return fail(Error::display_to_user(std::string(NO_SUMMARY)), where);
    }
    return documents;
}

CollectionDocuments load_meeting_record_collection_documents(
    const std::vector<engine::TranscriptHistoryEntry>& entries,
    const std::set<std::string>& indexed_session_ids, std::int64_t source_id) {
    CollectionDocuments collected;
    for (const auto& entry : entries) {
        if (indexed_session_ids.contains(entry.session_id) ||
            !has_readable_data_file(entry.data_file_path)) {
            continue;
        }
        // The path is dereferenced without a test of its own: it relies on has_readable_data_file
        // above having turned away an entry without one.
        auto documents = load_meeting_record_documents(entry.session_id, entry.title,
                                                       meeting_record_datetime_label(entry),
                                                       *entry.data_file_path, source_id);
        if (!documents) {
            RZ_WARN(MEETING_RECORD_LOG_TARGET,
                    log::Fields{{"session_id", entry.session_id},
                                {"title", entry.title},
                                {"error", documents.error().to_string()}},
                    "Skipped meeting record while building collection source");
            // The id is left out of covered_session_ids, so a caller that records only the covered
            // sessions will have this one tried again on its next run.
            continue;
        }
        // The documents and the id are added together, after the whole session has loaded, so no
        // session is reported as covered with only part of its documents.
        std::move(documents->begin(), documents->end(), std::back_inserter(collected.documents));
        collected.covered_session_ids.push_back(entry.session_id);
    }
    return collected;
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
