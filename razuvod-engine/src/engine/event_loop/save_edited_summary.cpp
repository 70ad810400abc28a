/*
 * Saves an edited summary to the database first and then to files, reporting how the file step
 * went. Both steps run under one lock, and the files are written from the record read back by its
 * id, not from the caller's text. Once the database save succeeds, later errors only change the
 * reported status.
 */
#include "engine/event_loop/save_edited_summary.hpp"

#include <utility>

#include "engine/event_loop/transcript_instance_log_target.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "transcript_data/summary_file/summary_file.hpp"

namespace razuvod::engine {
namespace {

// Writes the stored summary's files below the folder, replacing their newest variants.
Result<void> mirror_to_files(const TranscriptInstanceEventSender& sender,
                             const std::filesystem::path& folder, std::int64_t summary_id) {
    const std::optional<TranscriptSummaryV1> stored =
        RZ_TRY(execute(sender, [summary_id](TranscriptInstance& instance) {
            return instance.get_transcript_summary(summary_id);
        }));
    if (!stored) {
        // A record gone by the time of the read-back, say id 42, gives not_found for
        // "transcript_summary:42", which the caller turns into Failed.
        return fail(EngineError::not_found("transcript_summary:" + std::to_string(summary_id)));
    }
    return add_caller(write_summary_files(folder, *stored, /*overwrite_latest=*/true));
}

}  // namespace

Result<SummarySaveResult> save_edited_summary(const TranscriptInstanceEventSender& sender,
                                              SummarySaveFolder save_folder,
                                              std::optional<std::int64_t> summary_id,
                                              std::string summary, bool is_final, Location where) {
    const SummarySaveLock::Guard saving = lock_summary_save(sender);
    // Read once the lock is held, so time spent waiting for another save is not counted.
    const std::int64_t time = TranscriptSummaryV1::time_now();
    // The returned id is used from here on, since summary_id may be empty.
    const std::int64_t id = RZ_TRY_AT(
        where, execute(sender, [summary_id, summary = std::move(summary), time,
                                is_final](TranscriptInstance& instance) {
            return instance.upsert_transcript_summary(summary_id, summary, time, is_final);
        }));
    // Skipped needs a lookup that succeeded and found no folder; a failed lookup goes on to the
    // Failed branch.
    if (save_folder && !*save_folder) {
        return SummarySaveResult{.id = id, .file_sync = SummaryFileSyncStatus::Skipped};
    }
    // The first dereference opens the Result, the second the optional, which the check above has
    // shown to be filled. A lookup error takes the place of the write's result, so one branch
    // handles both.
    const Result<void> mirrored = save_folder ? mirror_to_files(sender, **save_folder, id)
                                              : std::unexpected(std::move(save_folder.error()));
    if (!mirrored) {
        RZ_WARN(TRANSCRIPT_INSTANCE_LOG_TARGET,
                log::Fields{{"summary_id", id}, {"error", mirrored.error()}},
                "Summary saved to DB, but file sync failed");
        return SummarySaveResult{.id = id, .file_sync = SummaryFileSyncStatus::Failed};
    }
    return SummarySaveResult{.id = id, .file_sync = SummaryFileSyncStatus::Synced};
}

}  // namespace razuvod::engine
