#pragma once

// How the summarize task stores the summaries it makes: each goes into the session database
// and is then mirrored into new summary files (transcript_data/summary_file), all under the
// session's summary-save lock, so the task's, a regeneration's and the user's own summary
// saves never interleave. A file failure never fails a save: it reaches the engine error
// collector once the lock is released, and the rows stay.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <source_location>
#include <vector>

#include "engine/event_loop/transcript_instance_requests.hpp"
#include "error_stack/result.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

// The folder of the session's own files; none means no summary files.
using SummarySaveDirectory = std::optional<std::filesystem::path>;

// Writes the summary's files as new numbered variants, never over an earlier file; nothing
// without a save directory.
Result<void> save_summary_to_file(const SummarySaveDirectory& save_directory,
                                  const TranscriptSummaryV1& summary,
                                  Location where = std::source_location::current());

// Stores the summary (a final one replaces the session's final row, keeping its id) and
// writes its files; answers the stored copy with its row id. A failed database write is
// returned with no file written.
Result<TranscriptSummaryV1> save_summary_to_instance(
    const TranscriptInstanceRequests& instance, const SummarySaveDirectory& save_directory,
    TranscriptSummaryV1 summary, Location where = std::source_location::current());

// Replaces every intermediate row with `summaries` in one transaction and writes the files
// of the last `created` of them, the newly built ones; answers the stored list in order with
// its new ids.
Result<std::vector<TranscriptSummaryV1>> replace_persisted_intermediate_summaries(
    const TranscriptInstanceRequests& instance, const SummarySaveDirectory& save_directory,
    std::vector<TranscriptSummaryV1> summaries, std::size_t created,
    Location where = std::source_location::current());

}  // namespace razuvod::engine
