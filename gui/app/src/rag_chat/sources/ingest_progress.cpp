/*
 * Keeps a source's database row, its log and the user interface in step with an ingest job. A job
 * calls mark_source_indexing at its start, write_ingest_report_if_due after each loaded batch and
 * finish_source_ingest once at its end. None of the three returns an error, so trouble in
 * bookkeeping cannot stop the ingest itself. Database work goes through run_blocking_step, with a
 * connection opened for each update.
 */
#include "rag_chat/sources/ingest_progress.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "rag/corpus/ingest_report_files.hpp"
#include "rag_chat/blocking_step.hpp"
#include "rag_chat/db/source_records.hpp"

namespace razuvod::app::rag_chat::sources {
namespace {

constexpr std::string_view INGEST_PROGRESS_LOG_TARGET = "razuvod_lib::rag_chat::sources";

using db::RagSourceStatus;
using db::status_text;

// Stores the status with the reason of a failure (none after a success), and `root` as the
// source's path when the status is ready.
Result<void> store_ingest_status(const rag::RagChatDb& chat_db, std::int64_t source_id,
                                 RagSourceStatus status, const std::optional<std::string>& reason,
                                 const std::string& root) {
    // The step borrows the arguments by reference, so it relies on run_blocking_step returning
    // only after the step has ended.
    return run_blocking_step(
        [&]() -> Result<void> {
            sqlite::Connection connection = RZ_TRY(chat_db.open());
            // The flag bound to CASE is 1 for ready, which stores root, and 0 for any other
            // status, which keeps the path already there. An absent reason clears the text of an
            // earlier failure. An id without a row updates nothing and still counts as success.
            RZ_TRY(connection.execute(
                "UPDATE rag_sources SET ingest_status = ?, ingest_error = ?, path = CASE WHEN ? "
                "THEN ? ELSE path END WHERE id = ?",
                status_text(status), reason, status == RagSourceStatus::Ready ? 1 : 0, root,
                source_id));
            return {};
        },
        "RAG ingest status update task join failed");
}

}  // namespace

std::string failure_reason(const ErrorStack& failure) {
    std::string reason;
    for (const ErrorStack* stack = &failure; stack != nullptr; stack = stack->next()) {
        // The separator goes before a text, and only once something has been written, so the
        // result neither starts nor ends with an added line break. A failure "a" over a cause "b"
        // gives "a\nb".
        if (!reason.empty()) {
            reason += '\n';
        }
        stack->error().write_text(reason);
    }
    return reason;
}

// Touches the status alone: the reason of an earlier failure stays in the row until the job ends.
void mark_source_indexing(const rag::RagChatDb& chat_db, std::int64_t source_id) {
    (void)run_blocking_step(
        [&]() -> Result<void> {
            sqlite::Connection connection = RZ_TRY(chat_db.open());
            RZ_TRY(connection.execute("UPDATE rag_sources SET ingest_status = ? WHERE id = ?",
                                      status_text(RagSourceStatus::Indexing), source_id));
            return {};
        },
        DB_TASK_JOIN_FAILED);
}

void write_ingest_report_if_due(const std::filesystem::path& root,
                                const razuvod::rag::ingest::IngestLoadReport& report,
                                std::size_t batch_index, std::size_t batch_count) {
    // Counted from 1 so that the last batch equals batch_count. With 23 batches the report is
    // written at indexes 9, 19 and 22.
    const std::size_t number = batch_index + 1;
    if (number != batch_count && number % INGEST_REPORT_EVERY_BATCHES != 0) {
        return;
    }
    if (Result<void> written = razuvod::rag::corpus::write_ingest_report(root, report); !written) {
        RZ_WARN(INGEST_PROGRESS_LOG_TARGET,
                log::Fields{{"path", root.string()}, {"error", written.error().debug_string()}},
                "Failed to write RAG ingest report");
    }
}

void finish_source_ingest(const AppHandle& app, const rag::RagChatDb& chat_db,
                          std::int64_t source_id, const std::string& root,
                          Result<std::uint64_t> result) {
    if (!result) {
        RZ_ERROR(INGEST_PROGRESS_LOG_TARGET,
                 log::Fields{{"source_id", source_id}, {"error", result.error().debug_string()}},
                 "Failed to ingest RAG source");
    }
    const RagSourceStatus status = result ? RagSourceStatus::Ready : RagSourceStatus::Error;
    const std::optional<std::string> reason =
        result ? std::nullopt : std::optional(failure_reason(result.error()));
    // Stored before the event goes out, so a listener that reads the row on a done event finds it
    // ready.
    const Result<void> stored = store_ingest_status(chat_db, source_id, status, reason, root);
    if (!stored) {
        RZ_ERROR(INGEST_PROGRESS_LOG_TARGET,
                 log::Fields{{"source_id", source_id}, {"error", stored.error().debug_string()}},
                 "Failed to save RAG ingest status");
    }
    // The count depends on the ingest alone. An emptied folder ends as done with 0 of 0, while the
    // phase below also needs the status to have been stored.
    const std::uint64_t count = result ? *result : 0;
    const RagIngestProgressEvent event{
        .total = count,
        .done = count,
        .source_id = source_id,
        .path = root,
        .phase = result && stored ? RagIngestPhase::Done : RagIngestPhase::Failed};
    if (Result<void> emitted = events::emit(app, event); !emitted) {
        RZ_ERROR(INGEST_PROGRESS_LOG_TARGET,
                 log::Fields{{"source_id", source_id}, {"error", emitted.error().debug_string()}},
                 "Failed to emit RAG ingest completion");
    }
}

}  // namespace razuvod::app::rag_chat::sources
