#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>

#include "engine/event_loop/transcript_instance.hpp"
#include "error_stack/result.hpp"
#include "transcript_data/summary_file/summary_save_result.hpp"

namespace razuvod::engine {

// Where a session's summary files go: its save folder, none, or the error of looking it up.
using SummarySaveFolder = Result<std::optional<std::filesystem::path>>;

// Stores an edited summary in the session's database and mirrors it to the summary files,
// holding the session's summary-save lock throughout. Without `summary_id` only a final summary
// can be saved (as the session's one final summary). The files replace their newest variants:
// Synced when written, Skipped without a save folder, Failed (logged) when the folder lookup,
// the read-back of the stored summary or the write fails; the database save stands then. Only
// a failed database save fails the operation.
Result<SummarySaveResult> save_edited_summary(const TranscriptInstanceEventSender& sender,
                                              SummarySaveFolder save_folder,
                                              std::optional<std::int64_t> summary_id,
                                              std::string summary, bool is_final,
                                              Location where = std::source_location::current());

}  // namespace razuvod::engine
