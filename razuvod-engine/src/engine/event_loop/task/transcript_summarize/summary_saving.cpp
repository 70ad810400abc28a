/*
 * Stores summaries as database rows first and writes their files from the stored copies, so the
 * files are made from data that carries the row ids. Both saving functions do this inside an inner
 * block that holds the lock, and keep file errors in variables declared outside it, to be reported
 * once the block has ended.
 */
#include "engine/event_loop/task/transcript_summarize/summary_saving.hpp"

#include <algorithm>
#include <utility>

#include "engine/error_collector.hpp"
#include "transcript_data/summary_file/summary_file.hpp"

namespace razuvod::engine {
namespace {

Result<std::int64_t> store_row(const TranscriptInstanceRequests& instance,
                               const TranscriptSummaryV1& summary) {
    if (summary.is_final) {
        // Only the text and the time are passed on for a final summary, not its span or id.
        return instance.save_final_transcript_summary(summary.summary, summary.time);
    }
    return instance.add_transcript_summary(summary);
}

}  // namespace

Result<void> save_summary_to_file(const SummarySaveDirectory& save_directory,
                                  const TranscriptSummaryV1& summary, Location where) {
    if (!save_directory) {
        return {};
    }
    return write_summary_files(*save_directory, summary, /*overwrite_latest=*/false, where);
}

Result<TranscriptSummaryV1> save_summary_to_instance(const TranscriptInstanceRequests& instance,
                                                     const SummarySaveDirectory& save_directory,
                                                     TranscriptSummaryV1 summary, Location where) {
    Result<void> written;
    {
        const SummarySaveLock::Guard saving = instance.lock_summary_save();
        // A failed write returns from here, and the guard's destructor releases the lock on the
        // way out.
        summary.id = RZ_TRY_AT(where, store_row(instance, summary));
        written = save_summary_to_file(save_directory, summary, where);
    }
    if (!written) {
        RazuvodEngineErrorCollector::static_collect(std::move(written.error()));
    }
    return summary;
}

Result<std::vector<TranscriptSummaryV1>> replace_persisted_intermediate_summaries(
    const TranscriptInstanceRequests& instance, const SummarySaveDirectory& save_directory,
    std::vector<TranscriptSummaryV1> summaries, std::size_t created, Location where) {
    std::vector<ErrorStack> file_failures;
    std::vector<TranscriptSummaryV1> stored;
    {
        const SummarySaveLock::Guard saving = instance.lock_summary_save();
        stored = RZ_TRY_AT(where, instance.replace_transcript_summaries_by_finality(
                                      /*is_final=*/false, std::move(summaries)));
        // With 5 stored and 2 created, writing starts at index 3. The min keeps the unsigned
        // subtraction from wrapping: 7 created of 5 stored starts at 0.
        const std::size_t first_created = stored.size() - std::min(created, stored.size());
        for (std::size_t index = first_created; index < stored.size(); ++index) {
            // One failed file doesn't end the loop, so the remaining summaries still get theirs.
            if (auto written = save_summary_to_file(save_directory, stored[index], where);
                !written) {
                file_failures.push_back(std::move(written.error()));
            }
        }
    }
    for (ErrorStack& failure : file_failures) {
        RazuvodEngineErrorCollector::static_collect(std::move(failure));
    }
    return stored;
}

}  // namespace razuvod::engine
