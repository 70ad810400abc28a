// The summary export in Markdown.

#include "transcribe/instance/export/summary_selection.hpp"
#include "transcribe/instance/transcript_instance.hpp"

namespace razuvod::engine {

// Delegates to export_joined_summaries, with SummaryTextForm::Markdown as the one choice made
// here; its Result, success or failure, is passed back unchanged.
Result<void> TranscriptInstance::export_summaries_to_markdown(
    const std::filesystem::path& path, const TranscriptSummaryExportConfig& config,
    Location where) {
    return export_joined_summaries(*this, path, config, SummaryTextForm::Markdown, where);
}

}  // namespace razuvod::engine
