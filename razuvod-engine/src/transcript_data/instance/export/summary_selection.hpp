#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "transcript_data/data/transcript_summary.hpp"
#include "transcript_data/instance/export/mod.hpp"

namespace razuvod::engine {

class TranscriptInstance;

// The summaries a summary export writes.
struct ExportedSummaries {
    // The section summaries (not final) in the order given, when the export asks for them.
    std::vector<TranscriptSummaryV1> sections{};
    // The last final summary, when the export asks for it and there is one.
    std::optional<TranscriptSummaryV1> final_summary{};
};

// Picks the exported summaries from all of a session's summaries, ordered by id.
ExportedSummaries select_exported_summaries(std::vector<TranscriptSummaryV1> summaries,
                                            const TranscriptSummaryExportConfig& config);

enum class SummaryTextForm { Markdown, PlainText };

// The texts of the exported summaries, sections first, joined with "\n" (no trailing line
// feed); in plain text each Markdown text is reduced first, and a text the parser refuses
// fails the whole.
Result<std::string> joined_summary_texts(const ExportedSummaries& summaries, SummaryTextForm form,
                                         Location where = std::source_location::current());

// The text and Markdown summary exports: reads the session's summaries and replaces the file
// at `path` with the joined texts of those the configuration selects (an empty file when none).
Result<void> export_joined_summaries(TranscriptInstance& instance,
                                     const std::filesystem::path& path,
                                     const TranscriptSummaryExportConfig& config,
                                     SummaryTextForm form,
                                     Location where = std::source_location::current());

}  // namespace razuvod::engine
