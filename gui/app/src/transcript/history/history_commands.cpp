/*
 * Connects the front-end's history requests to the transcript manager: a body takes a guard from
 * `HistoryState`, calls the manager, and converts rows to views before the guard goes. Most bodies
 * run inside `process_result_async`, which turns the lambda's `Result` into the command's result,
 * so an early return or `RZ_TRY` in the lambda ends the command. Taking the interrupted sessions
 * is the exception on locking: it goes through a separate mutex and does not wait for the history
 * lock.
 */
#include "transcript/history/history_commands.hpp"

#include <algorithm>
#include <utility>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_updated.hpp"
#include "transcript/history/log_target.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using transcript::LOG_TARGET;

// A title as received must stay under this many UTF-8 bytes.
constexpr std::size_t TITLE_BYTE_LIMIT = 256;

// Keeps the order of the rows. `TranscriptHistoryEntryView::of` looks up the row's data file on
// disk, so a page of 50 rows can cost 50 file look-ups, made while the caller holds its lock.
List<TranscriptHistoryEntryView> views_of(const std::vector<engine::TranscriptHistoryEntry>& rows) {
    List<TranscriptHistoryEntryView> views;
    views.reserve(rows.size());
    std::ranges::transform(rows, std::back_inserter(views), &TranscriptHistoryEntryView::of);
    return views;
}

}  // namespace

CommandResult<TranscriptHistorySearchResult> transcript_get_history_list(
    HistoryState& state, TranscriptHistoryQueryView query) {
    return process_result_async([&]() -> Result<TranscriptHistorySearchResult> {
        std::string query_text;
        write_debug(query_text, query);
        RZ_DEBUG(LOG_TARGET, "Getting history list with query: {}", query_text);
        const auto history = state.read();
        // The page and the count use the same query under one guard, so no rename or deletion
        // through this state can fall between them and make `total_count` disagree with `entries`.
        const engine::TranscriptHistoryQuery store_query = query.to_query();
        const auto rows = RZ_TRY(history->history_db().search_history(store_query));
        const std::int64_t total_count = RZ_TRY(history->history_db().count_history(store_query));
        // The page sends both numbers: their sum must not overflow.
        std::int64_t page_end = 0;
        // Offset 20 and limit 10 end the page at 30: with 35 matches there is more, with 30 there
        // is not. A missing offset counts as 0. Without a limit, or when the sum overflows, the
        // answer is false.
        const bool has_more =
            query.limit &&
            !__builtin_add_overflow(query.offset.value_or(0), *query.limit, &page_end) &&
            page_end < total_count;
        return TranscriptHistorySearchResult{
            .entries = views_of(rows), .total_count = total_count, .has_more = has_more};
    });
}

CommandResult<Opt<TranscriptHistoryEntryView>> transcript_get_history_detail(HistoryState& state,
                                                                             Text session_id) {
    return process_result_async([&]() -> Result<Opt<TranscriptHistoryEntryView>> {
        RZ_DEBUG(LOG_TARGET, "Getting history detail for session: {}", session_id);
        const auto history = state.read();
        const auto entry = RZ_TRY(history->history_db().get_history(session_id));
        // An unknown session is a successful answer without a value; a failed read has already
        // left as an error on the line above.
        if (!entry) {
            return std::nullopt;
        }
        return TranscriptHistoryEntryView::of(*entry);
    });
}

CommandResult<TranscriptHistoryStatisticsView> transcript_get_history_statistics(
    HistoryState& state) {
    return process_result_async([&]() -> Result<TranscriptHistoryStatisticsView> {
        RZ_DEBUG(LOG_TARGET, "Getting history statistics");
        const auto history = state.read();
        return TranscriptHistoryStatisticsView::from_statistics(
            RZ_TRY(history->history_db().get_statistics()));
    });
}

CommandResult<List<TranscriptHistoryEntryView>> transcript_get_recent_history(HistoryState& state,
                                                                              I64 limit) {
    return process_result_async([&]() -> Result<List<TranscriptHistoryEntryView>> {
        RZ_DEBUG(LOG_TARGET, "Getting recent history with limit: {}", limit);
        const auto history = state.read();
        return views_of(RZ_TRY(history->history_db().get_recent_history(limit)));
    });
}

CommandResult<List<InterruptedSessionView>> transcript_take_interrupted_sessions(
    HistoryState& state) {
    return process_result_async([&]() -> Result<List<InterruptedSessionView>> {
        List<InterruptedSessionView> sessions;
        // The call empties the stored list, and the range-for keeps the returned vector alive for
        // the whole loop.
        for (const engine::TranscriptHistoryEntry& entry : state.take_interrupted_at_start()) {
            sessions.push_back(InterruptedSessionView::of(entry));
        }
        return sessions;
    });
}

CommandResult<Unit> transcript_delete_history(HistoryState& state, Text session_id,
                                              bool delete_files, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_INFO(LOG_TARGET, "Deleting history for session: {}, delete_files: {}", session_id,
                delete_files);
        // Held in a local so that it outlives the emission below: a list request made in response
        // to the event waits in `read()` until this body has finished.
        const auto history = state.write();
        if (delete_files) {
            // An error here returns before the emission, so the front-end is not told to reload
            // after a deletion that failed.
            RZ_TRY(history->delete_session_completely(session_id));
        } else {
            RZ_TRY(history->delete_session_history(session_id));
        }
        if (Result<void> emitted = transcript::emit_history_updated(app_handle); !emitted) {
            RZ_ERROR(LOG_TARGET, "Failed to emit transcript_history_updated event: {}",
                     emitted.error().to_string());
        }
        return Unit{};
    });
}

CommandResult<Unit> transcript_optimize_history_database(HistoryState& state) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_INFO(LOG_TARGET, "Optimizing history database");
        // The guard is a temporary that lives until `optimize_database` has returned, so the
        // exclusive lock covers the whole run.
        RZ_TRY(state.write()->optimize_database());
        return Unit{};
    });
}

CommandResult<Unit> transcript_update_history_title(HistoryState& state, Text session_id,
                                                    Text new_title, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_DEBUG(LOG_TARGET, "Updating history title for session: {}", session_id);
        // A view into `new_title`, which must stay unchanged until the trimmed text is copied into
        // the row further down.
        const std::string_view title = utf8::trim_white_space(new_title);
        if (title.empty()) {
            return fail(Error::please_enter_title());
        }
        // Measured in bytes and before trimming: 85 three-byte characters are 255 bytes and pass,
        // 86 are 258 and are refused, and surrounding spaces count too. Both title checks run
        // before the lock is taken, so a refused title does not hold up other commands.
        if (new_title.size() >= TITLE_BYTE_LIMIT) {
            return fail(Error::title_too_long());
        }
        // One exclusive lock spans the read and the write-back. The whole row is written, so a
        // change made by another command in between would otherwise be overwritten with old
        // values.
        const auto history = state.write();
        auto entry = history->history_db().get_history(session_id);
        if (!entry) {
            RZ_ERROR(LOG_TARGET, "Failed to get history entry for session {}: {}", session_id,
                     entry.error().debug_string());
            return std::unexpected(
                std::move(entry).error().add_error(Error::failed_to_get_session_information()));
        }
        // `entry` is a `Result` around an optional: `*entry` is the optional tested here, and
        // `**entry` is the row moved out below.
        if (!*entry) {
            return fail(Error::session_not_found());
        }
        engine::TranscriptHistoryEntry renamed = std::move(**entry);
        renamed.title = std::string(title);
        if (Result<void> updated = history->history_db().update_history(renamed); !updated) {
            RZ_ERROR(LOG_TARGET, "Failed to update history for session {}: {}", session_id,
                     updated.error().debug_string());
            return std::unexpected(
                std::move(updated).error().add_error(Error::failed_to_change_session_name()));
        }
        RZ_INFO(LOG_TARGET, "Successfully updated title for session: {}", session_id);
        if (Result<void> emitted = transcript::emit_history_updated(app_handle); !emitted) {
            RZ_ERROR(LOG_TARGET, "Failed to emit transcript_history_updated event: {}",
                     emitted.error().debug_string());
        }
        return Unit{};
    });
}

CommandResult<bool> transcript_has_active_session(HistoryState& state) {
    // The lock is released as soon as the answer is read, so the state may already have changed
    // when the caller sees it.
    return state.read()->has_active_session();
}

}  // namespace razuvod::app::commands::bodies
